// SPDX-License-Identifier: GPL-3.0-or-later
#include "label/label_document.h"
#include "label/rasterize.h"
#include "label/render_preview.h"
#include "label/tspl.h"
#include "pdf_fixture.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QFile>
#include <QTest>
#include <functional>

using label::LabelDocument;
using label::LabelError;
using label::LabelRaster;

namespace {

// These texts are compared word for word with LabelError::message(), so a change of wording in the
// library must be repeated here. Each refusal has its own text, which lets a row check why a file
// was refused and not just that it was.
const QString kUnreadable =
    QStringLiteral("Un PDF non chiffré d’une seule page est requis (20 Mo maximum).");
const QString kTooComplex = QStringLiteral("Structure du PDF trop complexe pour une étiquette.");
const QString kTooManyObjects = QStringLiteral("Le PDF contient trop d’objets pour une étiquette.");
const QString kImageTooLarge =
    QStringLiteral("Le PDF contient une image trop grande pour une étiquette.");
const QString kTooManyDrawings =
    QStringLiteral("Le PDF imbrique trop de dessins pour une étiquette.");
const QString kIncomplete =
    QStringLiteral("Rendu PDF incomplet : le PDF est endommagé ou demande trop de mémoire.");
const QString kStructureUnreadable = QStringLiteral("Structure du PDF illisible.");
// Stands for "no LabelError was thrown", so that acceptance and refusal can share one
// expected-message column. The parentheses set it apart from the French messages above.
const QString kAccepted = QStringLiteral("(accepted)");

using Build = std::function<QByteArray()>;

// Turns the outcome of `work` into a string that can be compared, or sent through a pipe. Only
// LabelError is caught: an exception of another type passes on to the caller instead of counting
// as a refusal.
QString refusalOf(const std::function<void()>& work) {
    try {
        work();
    } catch (const LabelError& error) {
        return error.message();
    }
    return kAccepted;
}

// Runs `work` on a thread with a stack of `stackBytes` (512 KiB is the default for new threads on
// macOS), as the print worker's thread would.
void onSmallStack(size_t stackBytes, std::function<void()> work) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, stackBytes);
    pthread_t thread;
    // A lambda without captures converts to the plain function pointer that pthread_create takes,
    // so `work` travels through the void* argument instead.
    const auto run = [](void* argument) -> void* {
        (*static_cast<std::function<void()>*>(argument))();
        return nullptr;
    };
    QCOMPARE(pthread_create(&thread, &attributes, run, &work), 0);
    // The thread holds a pointer to the parameter `work`, and `work` may refer to the caller's
    // locals. Joining here keeps both alive until the thread has ended, and makes its results
    // readable once this function returns.
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

// Dictionary entries for an image of one byte per pixel, with `more` appended for extras such as a
// filter. Nothing ties the declared size to the data stored with it, which lets a tiny file
// declare a huge image.
std::string gray(int width, int height, const std::string& more = {}) {
    return "/Width " + std::to_string(width) + " /Height " + std::to_string(height) +
           " /ColorSpace /DeviceGray /BitsPerComponent 8 " + more;
}

// Virtual memory of this process now, in bytes.
rlim_t addressSpaceInUse() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        // The line looks like "VmSize:   123456 kB": mid(7) drops the label, the first word left
        // is the number, and 1024 turns kB into bytes. Zero is returned if the file or the line is
        // missing.
        if (line.startsWith("VmSize:")) {
            return rlim_t(line.mid(7).trimmed().split(' ').front().toULongLong()) * 1024;
        }
    }
    return 0;
}

// What `work` gives in a child process whose address space may grow by `headroom` bytes:
// its message, kAccepted, or "(crashed)".
QString refusalUnderMemoryCap(rlim_t headroom, const std::function<void()>& work) {
    // The limit is set in a forked child because it would otherwise stay on the test process and
    // starve the tests that follow. The child sends its outcome back through this pipe, since its
    // memory is not shared with the parent.
    int channel[2];
    if (pipe(channel) != 0) {
        return QStringLiteral("(no pipe)");
    }
    // Measured before the fork: the child starts with a copy of this address space, so the cap of
    // inUse + headroom leaves it about `headroom` bytes to grow.
    const rlim_t inUse = addressSpaceInUse();
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        const rlimit cap{inUse + headroom, inUse + headroom};
        setrlimit(RLIMIT_AS, &cap);
        const QByteArray outcome = refusalOf(work).toUtf8();
        const ssize_t written = write(channel[1], outcome.constData(), size_t(outcome.size()));
        // _exit skips destructors, exit handlers and the flushing of buffers inherited from the
        // parent, which would otherwise run a second time in the child. A short or failed write
        // gives status 1, which the parent reports as "(crashed)".
        _exit(written == outcome.size() ? 0 : 1);
    }
    // The parent must drop its own writing end: while one stays open, read() below would wait for
    // more data instead of returning 0 when the child ends.
    close(channel[1]);
    QByteArray outcome;
    char buffer[256];
    ssize_t got = 0;
    while ((got = read(channel[0], buffer, sizeof buffer)) > 0) {
        outcome.append(buffer, got);
    }
    close(channel[0]);
    int status = 0;
    // Waiting comes after the pipe is drained, so the child cannot be stuck writing while the
    // parent waits for it. A child killed by a signal fails WIFEXITED and so is told apart from
    // one that reported a message.
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return QStringLiteral("(crashed)");
    }
    return QString::fromUtf8(outcome);
}

// A mixed page (so that Poppler draws it): a line, and a 100 × 150 picture drawn ten times the
// page's size from its corner. Poppler scales the whole picture before clipping it, about
// 100 MB here.
LabelDocument upscaledPicture() {
    const double w = pointsForMM(100), h = pointsForMM(150);
    PdfFixture fixture;
    // The matrix scales the picture to 10w × 10h and moves it by -9w and -9h. It then spans -9w to
    // w across and -9h to h upwards, so its last tenth in each direction covers the whole page.
    // The short line before it is what makes the page mixed.
    QPDFObjectHandle page =
        fixture.addPage(w, h,
                        "0 0 m 10 10 l S q " + pdfNumber(w * 10) + " 0 0 " + pdfNumber(h * 10) +
                            " " + pdfNumber(-w * 9) + " " + pdfNumber(-h * 9) + " cm /Im1 Do Q\n");
    fixture.addImage(page, "Im1", 100, 150, 8, std::string(100 * 150, '\0'));
    return label::load(fixture.write());
}

// A label page drawing `content` (given, after its dictionary's own entries, `pageMore`: its
// resources, its annotations), with `more` as objects 5 and on. Written by hand so that names
// and streams reach the file as they are.
QByteArray labelWith(const std::string& content, const std::string& pageMore,
                     const std::vector<std::string>& more = {},
                     const std::string& contentFilter = {}) {
    // References are written by position: catalog 1, page tree 2, page 3, content 4. /Length
    // counts the bytes of `content` as given, so a caller that passes `contentFilter` must pass
    // data already encoded for it.
    std::vector<std::string> bodies{
        "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Count 1 /Kids [3 0 R] >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + pdfNumber(pointsForMM(100)) + " " +
            pdfNumber(pointsForMM(150)) + "] /Contents 4 0 R " + pageMore + " >>",
        "<< " + contentFilter + " /Length " + std::to_string(content.size()) + " >>\nstream\n" +
            content + "\nendstream"};
    bodies.insert(bodies.end(), more.begin(), more.end());
    return handWrittenPdf(bodies);
}

// A stream object with this dictionary's entries and this data.
std::string streamObject(const std::string& dictionary, const std::string& data) {
    return "<< " + dictionary + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
           "\nendstream";
}

// Image object 5 of labelWith(), declaring 300,000 x 300,000 pixels, and resources naming it.
const std::string kHugeImage =
    streamObject("/Type /XObject /Subtype /Image " + gray(300000, 300000), "0");
// The reference 5 0 R holds only if kHugeImage comes first in `more`; the objects after it are
// then 6, 7 and so on.
const std::string kHugeImageResources = "/Resources << /XObject << /Im1 5 0 R >> >>";
}  // namespace

// Qt Test runs each slot once per row of the slot with the same name plus "_data", and QFETCH
// reads the row's columns by name. A slot without such a table runs once.
class TestLabelLimits : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each file is small and each is refused from its structure, before anything is drawn; the
    // same files made reasonable are accepted.
    void structureRefusals_data() {
        // A row holds a function, not the finished bytes, so a large file is built when its row
        // runs and is freed afterwards.
        QTest::addColumn<Build>("build");
        QTest::addColumn<QString>("message");

        QTest::addRow("page tree 25,000 levels deep")
            << Build([] { return hostile::deepPageTree(25000); }) << kTooComplex;
        // Together with the next row this brackets the depth limit: 30 levels pass and 33 do not.
        QTest::addRow("page tree 33 levels deep")
            << Build([] { return hostile::deepPageTree(33); }) << kTooComplex;
        QTest::addRow("page tree 30 levels deep")
            << Build([] { return hostile::deepPageTree(30); }) << kAccepted;
        // The repeated page is refused as too complex at a million entries, while two entries give
        // the ordinary refusal of a file that is not a single page.
        QTest::addRow("one page listed a million times")
            << Build([] { return hostile::repeatedPage(1000000); }) << kTooComplex;
        QTest::addRow("one page listed twice")
            << Build([] { return hostile::repeatedPage(2); }) << kUnreadable;
        QTest::addRow("150,000 objects")
            << Build([] { return hostile::manyObjects(150000); }) << kTooManyObjects;
        QTest::addRow("5,000 objects")
            << Build([] { return hostile::manyObjects(5000); }) << kAccepted;

        QTest::addRow("image declaring 300,000 x 300,000 pixels")
            << Build([] { return hostile::imagePage(gray(300000, 300000), "0"); })
            << kImageTooLarge;
        // Packed at 1 bit per pixel this is just 9 MB, less than the 16 MB of the accepted 4,000 x
        // 4,000 gray image. The row therefore fails if size is judged by packed bytes alone: it is
        // the 72 million pixels that count.
        QTest::addRow("1-bit image of 9,000 x 8,000 pixels") << Build([] {
            return hostile::imagePage(
                "/Width 9000 /Height 8000 /ImageMask true /BitsPerComponent 1", "0");
        }) << kImageTooLarge;
        // Fewer pixels than the 1-bit row, 49 million, but three samples of two bytes each make
        // 294 MB. The depth of the samples has to count too.
        QTest::addRow("RGB image of 16-bit samples, 7,000 x 7,000") << Build([] {
            return hostile::imagePage(
                "/Width 7000 /Height 7000 /ColorSpace /DeviceRGB /BitsPerComponent 16", "0");
        }) << kImageTooLarge;
        // In this row and the next two the dictionary declares a harmless 100 x 100 and the
        // compressed data carries its own, much larger size. Checking the dictionary alone would
        // let them through.
        QTest::addRow("JPEG 2000 data of 40,000 x 40,000 in a 100 x 100 image") << Build([] {
            return hostile::imagePage("/Width 100 /Height 100 /Filter /JPXDecode",
                                      hostile::jpxHeader(40000, 40000));
        }) << kImageTooLarge;
        // 60,000 x 60,000 is 3.6 billion pixels, more than a signed 32-bit integer holds, so the
        // product needs a wider type.
        QTest::addRow("progressive JPEG of 60,000 x 60,000 in a 100 x 100 image") << Build([] {
            return hostile::imagePage(gray(100, 100, "/Filter /DCTDecode"),
                                      hostile::jpegHeader(60000, 60000, 1));
        }) << kImageTooLarge;
        QTest::addRow("JBIG2 page of 40,000 x 40,000 in a 100 x 100 image") << Build([] {
            return hostile::imagePage("/Width 100 /Height 100 /ImageMask true /Filter /JBIG2Decode",
                                      hostile::jbig2PageHeader(40000, 40000));
        }) << kImageTooLarge;
        // One drawing is 16 million pixels and is acceptable. Fifty make 800 million, against 64
        // million for the four of the next row, so repeated drawings of one image must add up.
        QTest::addRow("image of 4,000 x 4,000 drawn 50 times")
            << Build([] { return hostile::imagePage(gray(4000, 4000), "0", 50); })
            << kImageTooLarge;
        QTest::addRow("image of 4,000 x 4,000 drawn 4 times")
            << Build([] { return hostile::imagePage(gray(4000, 4000), "0", 4); }) << kAccepted;
        QTest::addRow("JPEG of 2,000 x 3,000 in RGB") << Build([] {
            return hostile::imagePage(
                "/Width 2000 /Height 3000 /ColorSpace /DeviceRGB /BitsPerComponent 8 "
                "/Filter /DCTDecode",
                hostile::jpegHeader(2000, 3000, 3));
        }) << kAccepted;
        // In a PDF name, #31 is the character with hexadecimal code 31, "1", so both spellings are
        // the same name. Comparing the raw bytes would miss the image.
        QTest::addRow("image drawn as /Im#31, resource /Im1")
            << Build([] { return labelWith("/Im#31 Do\n", kHugeImageResources, {kHugeImage}); })
            << kImageTooLarge;
        // The page's content and resources are empty: the image is reached only through annotation
        // 6 and its normal appearance, form 7, which has resources of its own.
        QTest::addRow("image drawn by an annotation's appearance") << Build([] {
            return labelWith("", "/Resources << >> /Annots [6 0 R]",
                             {kHugeImage,
                              "<< /Type /Annot /Subtype /Widget /Rect [0 0 10 10] /F 4 "
                              "/AP << /N 7 0 R >> >>",
                              streamObject("/Type /XObject /Subtype /Form /BBox [0 0 10 10] " +
                                               kHugeImageResources,
                                           "/Im1 Do\n")});
        }) << kImageTooLarge;
        // The content just fills a rectangle. The image hides behind the graphics state GS1, whose
        // soft mask draws form 6.
        QTest::addRow("image drawn by a soft mask's group") << Build([] {
            return labelWith("/GS1 gs 0 0 10 10 re f\n",
                             "/Resources << /ExtGState << /GS1 << /SMask << /S /Luminosity "
                             "/G 6 0 R >> >> >> >>",
                             {kHugeImage, streamObject("/Type /XObject /Subtype /Form "
                                                       "/Group << /S /Transparency >> "
                                                       "/BBox [0 0 10 10] " +
                                                           kHugeImageResources,
                                                       "/Im1 Do\n")});
        }) << kImageTooLarge;
        // Here the image is part of the fill colour: pattern 6 draws it in each tile, and the
        // page's own resources name no XObject.
        QTest::addRow("image drawn by a tiling pattern") << Build([] {
            return labelWith("/Pattern cs /P1 scn 0 0 10 10 re f\n",
                             "/Resources << /Pattern << /P1 6 0 R >> >>",
                             {kHugeImage, streamObject("/PatternType 1 /PaintType 1 "
                                                       "/TilingType 1 /BBox [0 0 10 10] "
                                                       "/XStep 10 /YStep 10 " +
                                                           kHugeImageResources,
                                                       "/Im1 Do\n")});
        }) << kImageTooLarge;
        // The path to the image is the longest here: code 97 maps to glyph /a through
        // /Differences, /CharProcs gives stream 7 for it, and that stream finds /Im1 in the
        // resources of font 6.
        QTest::addRow("image drawn by a Type3 glyph") << Build([] {
            return labelWith("BT /T3 10 Tf (a) Tj ET\n", "/Resources << /Font << /T3 6 0 R >> >>",
                             {kHugeImage,
                              "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 10 10] "
                              "/FontMatrix [0.1 0 0 0.1 0 0] /CharProcs << /a 7 0 R >> "
                              "/Encoding << /Differences [97 /a] >> /FirstChar 97 /LastChar 97 "
                              "/Widths [10] " +
                                  kHugeImageResources + " >>",
                              streamObject("", "10 0 d0 /Im1 Do\n")});
        }) << kImageTooLarge;
        // An inline image sits in the content stream under abbreviated keys and appears in no
        // resource dictionary, so it can be found only by reading the content itself.
        QTest::addRow("inline image of 300,000 x 300,000") << Build([] {
            return labelWith(
                "q 10 0 0 10 0 0 cm BI /W 300000 /H 300000 /CS /G /BPC 8 "
                "ID 0 EI Q\n",
                "/Resources << >>");
        }) << kImageTooLarge;
        // 10 x 10 pixels of one byte are 100 bytes, hence 200 hexadecimal digits; ">" ends the
        // hexadecimal data.
        QTest::addRow("inline image of 10 x 10") << Build([] {
            return labelWith("q 10 0 0 10 0 0 cm BI /W 10 /H 10 /CS /G /BPC 8 /F /AHx ID " +
                                 std::string(200, '0') + "> EI Q\n",
                             "/Resources << >>");
        }) << kAccepted;
        // qCompress puts a 4-byte length before the zlib data, and mid(4) removes it because
        // FlateDecode expects the zlib data alone. The spaces compress so well that the file stays
        // far below 20 MiB, so it is the decoded size that gets it refused.
        QTest::addRow("70 MiB of content, no XObject") << Build([] {
            const QByteArray spaces(70 * 1024 * 1024, ' ');
            return labelWith((qCompress(spaces + "0 0 10 10 re f\n").mid(4)).toStdString(),
                             "/Resources << >>", {}, "/Filter /FlateDecode");
        }) << kTooComplex;
        // The arrays take 44 KB and sit under a key that the drawing does not use. The expected
        // message is that of an unreadable structure, not that of one too complex.
        QTest::addRow("arrays nested 22,000 deep in the page") << Build([] {
            return labelWith(
                "0 0 10 10 re f\n",
                "/Resources << >> /Foo " + std::string(22000, '[') + std::string(22000, ']'));
        }) << kStructureUnreadable;
        // Drawings multiply at each level: two per form over 30 levels comes to about a billion,
        // and 20 per form over 4 levels to 160,000. The last row, 8 levels of two, reaches 256 at
        // the deepest level and is accepted.
        QTest::addRow("forms drawing the next one twice, 30 deep")
            << Build([] { return hostile::nestedForms(30, 2); }) << kTooManyDrawings;
        QTest::addRow("forms drawing the next one 20 times, 4 deep")
            << Build([] { return hostile::nestedForms(4, 20); }) << kTooManyDrawings;
        // Each form draws the next one once, so there are few drawings in all: this row tests the
        // limit on depth by itself.
        QTest::addRow("forms 13 deep")
            << Build([] { return hostile::nestedForms(13, 1); }) << kTooManyDrawings;
        QTest::addRow("forms drawing the next one twice, 8 deep")
            << Build([] { return hostile::nestedForms(8, 2); }) << kAccepted;
    }

    void structureRefusals() {
        QFETCH(Build, build);
        QFETCH(QString, message);
        const QByteArray pdf = build();
        // Keeps every row within the 20 MiB size limit, so that a refusal comes from the structure
        // and not from the weight of the file.
        QVERIFY(pdf.size() <= 20 * 1024 * 1024);
        QCOMPARE(refusalOf([&] { label::load(pdf); }), message);
    }

    // The page tree is walked without recursion wherever the label is read: on a small stack
    // too, and also for a document that did not come from load.
    void deepPageTreeOnSmallStack_data() {
        // Both depths are far beyond the 33 levels refused above, so each of the three calls below
        // must give kTooComplex. A walk that recursed once per level could overflow the stack
        // before it could refuse.
        QTest::addColumn<int>("levels");
        QTest::addRow("1,500 levels") << 1500;
        QTest::addRow("25,000 levels") << 25000;
    }

    void deepPageTreeOnSmallStack() {
        QFETCH(int, levels);
        // The file is built on the normal stack, so that only the code under test runs on the
        // small one.
        const QByteArray pdf = hostile::deepPageTree(levels);
        QString loaded, encoded, previewed;
        onSmallStack(512 * 1024, [&] {
            loaded = refusalOf([&] { label::load(pdf); });
            // Filling the struct directly bypasses the checks of load, so encodeTSPL and
            // renderPreview have to refuse the tree on their own.
            const LabelDocument unchecked{pdf, 100.0, 150.0};
            encoded = refusalOf([&] { label::encodeTSPL(unchecked); });
            previewed = refusalOf([&] { label::renderPreview(unchecked); });
        });
        // Compared here and not inside the lambda, because a failing QCOMPARE returns from the
        // function around it: in the lambda that would end just the thread's work, not this test.
        QCOMPARE(loaded, kTooComplex);
        QCOMPARE(encoded, kTooComplex);
        QCOMPARE(previewed, kTooComplex);
    }

    // Poppler goes on drawing after an error and leaves out what it could not draw: any error
    // it reports while drawing refuses the label.
    void popplerErrorsRefuseTheLabel_data() {
        QTest::addColumn<std::string>("content");
        QTest::addColumn<QString>("message");
        // Each row starts with the same valid rectangle, so something can be drawn in all of them,
        // and the rows differ only in what follows it.
        QTest::addRow("clean") << std::string("0 0 10 10 re f\n") << kAccepted;
        QTest::addRow("unknown operator")
            << std::string("0 0 10 10 re f 1 2 frobnicate\n") << kIncomplete;
        QTest::addRow("missing image") << std::string("0 0 10 10 re f /Im9 Do\n") << kIncomplete;
    }

    void popplerErrorsRefuseTheLabel() {
        QFETCH(std::string, content);
        QFETCH(QString, message);
        PdfFixture fixture;
        fixture.addPage(pointsForMM(100), pointsForMM(150), content);
        // Called outside refusalOf because the structure of these files is acceptable: the refusal
        // has to come from the drawing, both when encoding for the printer and when making the
        // preview.
        const LabelDocument document = label::load(fixture.write());
        QCOMPARE(refusalOf([&] { label::encodeTSPL(document); }), message);
        QCOMPARE(refusalOf([&] { label::renderPreview(document); }), message);
    }

    // When memory runs out in the middle of a drawing, Poppler leaves out what it could not
    // allocate and goes on: the label is refused, never printed with a part missing.
    void memoryShortageRefusesTheLabel() {
        const LabelDocument document = upscaledPicture();
        const LabelRaster raster = label::rasterize(document);
        // Shows that the picture covers every pixel when memory suffices. Without it the label
        // would come out nearly blank, so accepting it under the cap would be a real loss.
        QCOMPARE(raster.pixels.count(char(0)), raster.pixels.size());  // black all over
        // 40 MiB is well below the 100 MB or so that the scaled picture needs, and 400 MiB is well
        // above. The second run shows that the refusal comes from the cap and not from running in
        // a forked child.
        QCOMPARE(refusalUnderMemoryCap(40 * 1024 * 1024, [&] { label::encodeTSPL(document); }),
                 kIncomplete);
        // With room enough, the same child process draws it.
        QCOMPARE(refusalUnderMemoryCap(400 * 1024 * 1024, [&] { label::encodeTSPL(document); }),
                 kAccepted);
    }
};

// This main creates a QCoreApplication without a GUI, so the tests run on a machine without a
// display.
QTEST_GUILESS_MAIN(TestLabelLimits)
#include "test_label_limits.moc"
