#pragma once

#include <QByteArray>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <string>

// Builds small PDF files in memory with qpdf, for the label tests and the label benchmark.
class PdfFixture {
public:
    PdfFixture();

    // Appends a page with the media box [x0 y0 x0+width y0+height] (points) drawing `content`.
    // The page can use the font /F1 (Helvetica, WinAnsiEncoding).
    QPDFObjectHandle addPage(double width, double height, const std::string& content = {},
                             double x0 = 0.0, double y0 = 0.0);

    // Adds a DeviceGray image XObject /`name` to the page (samples uncompressed; the writer
    // compresses them).
    void addImage(QPDFObjectHandle page, const std::string& name, int width, int height,
                  int bitsPerComponent, const std::string& samples);

    QPDF& pdf() { return pdf_; }
    QPDFObjectHandle pageTree() { return pdf_.getRoot().getKey("/Pages"); }

    QByteArray write();
    // Encrypted with AES-256; opens without a password when `userPassword` is empty.
    QByteArray writeEncrypted(const char* userPassword);
    // A file of exactly `size` bytes, reached with a stream of filler on the first page.
    QByteArray writePadded(qint64 size);

private:
    QPDF pdf_;
    QPDFObjectHandle font_;
};

// A PDF number written in full, e.g. for media boxes: shortest text that reads back exactly.
std::string pdfNumber(double value);

// Points for a length in millimetres, the smallest that still measures at least `mm` when
// converted back (so that 95.0 mm stays 95.0 mm and not 94.99999999999999).
double pointsForMM(double mm);

// Points for a length in printer dots (8 dots per millimetre).
double pointsForDots(double dots);

// "x y w h re f" filling a rectangle given in points.
std::string fillRect(double x, double y, double width, double height);
