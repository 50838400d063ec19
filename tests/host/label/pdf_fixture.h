// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <string>
#include <vector>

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

// A PDF written by hand around the given object bodies: object i + 1 is bodies[i], object 1 is
// the catalog. For files that qpdf would refuse to build or that are large and uniform.
QByteArray handWrittenPdf(const std::vector<std::string>& bodies);

// Hostile labels: each small and cheap to make, each costing a careless reader or renderer time,
// memory or its stack without bound.
namespace hostile {

// One page under a chain of `levels` page-tree nodes.
QByteArray deepPageTree(int levels);
// A page-tree node listing the same page `count` times.
QByteArray repeatedPage(int count);
// One page and `count` more objects.
QByteArray manyObjects(int count);
// One page drawing, `draws` times, image /Im1 with this dictionary (Type and Subtype added) and
// these raw bytes.
QByteArray imagePage(const std::string& dictionary, const std::string& data, int draws = 1);
// Forms each drawing the next one `times` times, `levels` deep, the last one a small square.
QByteArray nestedForms(int levels, int times);

// Image data headers announcing a size of their own.
std::string jpegHeader(int width, int height, int components);  // progressive
std::string jpxHeader(int width, int height);
std::string jbig2PageHeader(int width, int height);

}  // namespace hostile

// The page as Poppler's own renderer draws it in grey (one byte a dot) over white paper, without
// antialiasing, at the resolutions that make its media box the dot grid (a ten-millionth short,
// as the pipeline asks).
QByteArray popplerGrey(const QByteArray& pdf, qint64 widthDots, qint64 heightDots,
                       double widthPoints, double heightPoints);
