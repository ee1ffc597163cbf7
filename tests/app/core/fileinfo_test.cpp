// The information text of an opened image and the recent-file list.
#include "fileinfo.h"
#include "zrqtest.h"

#include <QApplication>

using Metadata = QMap<QString, QString>;
// The macro takes one argument, so a type with a comma in it has to come in through an alias. The
// declaration lets Metadata travel as a test column, into addColumn and out of QFETCH.
Q_DECLARE_METATYPE(Metadata)

class FileInfoTest : public QObject {
    Q_OBJECT
private slots:
    void informationText_data() {
        QTest::addColumn<Metadata>("metadata");
        QTest::addColumn<QString>("text");
        // The exposure values hold a number and, in brackets, the readable form; the expected text
        // takes what stands in the brackets, so "4.97085 (f/5.6)" shows as "f/5.6".
        const Metadata exposure{{"Exif:ApertureValue", "4.97085 (f/5.6)"},
                                {"Exif:ShutterSpeedValue", "6.64386 (1/100 s)"},
                                {"Exif:PhotographicSensitivity", "800"}};
        QTest::newRow("no metadata") << Metadata() << "IMG_1.png";
        Metadata canon = exposure;
        // The maker and model values carry their own quotation marks, which must not reach the
        // text.
        canon.insert("Make", "\"Canon\"");
        canon.insert("Model", "\"Canon EOS 5D\"");
        QTest::newRow("Canon: the model alone")
            << canon << "IMG_1.png, f/5.6, 1/100 s, ISO 800, Canon EOS 5D";
        Metadata nikon{{"Make", "\"NIKON CORPORATION\""}, {"Model", "\"NIKON D850\""}};
        QTest::newRow("Nikon") << nikon << "IMG_1.png, NIKON D850";
        Metadata casio{{"Make", "\"CASIO COMPUTER CO.,LTD.\""}, {"Model", "\"EX-Z750\""}};
        QTest::newRow("Casio shortened") << casio << "IMG_1.png, CASIO EX-Z750";
        Metadata other{{"Make", "\"FUJIFILM\""}, {"Model", "\"X-T3\""}};
        QTest::newRow("other maker: make and model") << other << "IMG_1.png, FUJIFILM X-T3";
        Metadata modelOnly{{"Model", "\"Phone\""}};
        QTest::newRow("model without make") << modelOnly << "IMG_1.png, Phone";
        // The newer attribute is present but empty, so it has to count as missing for the 200 of
        // the older one to be used.
        Metadata olderIso{{"Exif:ISOSpeedRatings", "200"}, {"Exif:PhotographicSensitivity", ""}};
        QTest::newRow("older ISO attribute") << olderIso << "IMG_1.png, ISO 200";
        // Without brackets the raw value is shown as it is, with no "f/" put before it.
        Metadata bare{{"Exif:ApertureValue", "4"}};
        QTest::newRow("value without explanation") << bare << "IMG_1.png, 4";
    }

    void informationText() {
        QFETCH(Metadata, metadata);
        QFETCH(QString, text);
        QCOMPARE(imageInformationText("/photos/IMG_1.png", metadata), text);
    }

    void recentFiles() {
        QStringList r;
        // Thirteen paths, 0 to 12, go in one at a time. The list holds 12 with the newest first,
        // so /p/0.jpg drops off the end and /p/1.jpg becomes the last.
        for (int i = 0; i < 13; ++i) r = withRecentFile(r, QStringLiteral("/p/%1.jpg").arg(i));
        QCOMPARE(r.size(), 12);
        QCOMPARE(r.first(), QStringLiteral("/p/12.jpg"));
        QCOMPARE(r.last(), QStringLiteral("/p/1.jpg"));
        // A path already in the list moves to the front instead of being added again, so the
        // length stays at 12 and nothing else is pushed out.
        r = withRecentFile(r, "/p/5.jpg");
        QCOMPARE(r.first(), QStringLiteral("/p/5.jpg"));
        QCOMPARE(r.count("/p/5.jpg"), 1);
        QCOMPARE(r.size(), 12);

        // One path has to exist on disk, since the filter is judged by real files.
        const QString kept = zrqtest::writeTestPhoto("kept.png", 4, 4);
        QCOMPARE(existingFiles({kept, "/nonexistent/gone.png"}), QStringList{kept});
    }

    void writableSuffix_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("expected");
        QTest::newRow("proposed name, no type chosen") << "/p/photo-Edit"
                                                       << ""
                                                       << "/p/photo-Edit.jpg";
        QTest::newRow("no extension, PNG chosen") << "/p/photo"
                                                  << "Images(*.png)"
                                                  << "/p/photo.png";
        // The leading space is what remains when the filter list is split at ";;". Of the two
        // patterns the first one, tiff, gives the suffix.
        QTest::newRow("no extension, TIFF chosen") << "/p/photo"
                                                   << " Images(*.tiff *.tif)"
                                                   << "/p/photo.tiff";
        // An unknown ending is part of the name: the suffix is appended after ".final" and does
        // not replace it.
        QTest::newRow("a dot that is no extension") << "/p/photo.final"
                                                    << ""
                                                    << "/p/photo.final.jpg";
        // The typed extension wins over the chosen filter, and its capitals are kept.
        QTest::newRow("known extension kept over the chosen type") << "/p/photo.TIF"
                                                                   << "Images(*.png)"
                                                                   << "/p/photo.TIF";
        // bmp is in none of the dialog's filters, yet the name stays unchanged.
        QTest::newRow("another format a writer knows") << "/p/photo.bmp"
                                                       << ""
                                                       << "/p/photo.bmp";
        // Only the last path component is searched for an extension; a search of the whole path
        // would find ".d/photo".
        QTest::newRow("folder with a dot") << "/p.d/photo"
                                           << ""
                                           << "/p.d/photo.jpg";
    }

    // Save As never hands the writer a name it has no format for.
    void writableSuffix() {
        QFETCH(QString, path);
        QFETCH(QString, chosen);
        QFETCH(QString, expected);
        // With no type chosen the expected suffix is .jpg, which is also the first filter of this
        // list.
        QCOMPARE(pathWithWritableSuffix(path, chosen,
                                        "Images (*.jpg);; Images(*.tiff *.tif);; Images(*.png)"),
                 expected);
    }
};

ZRQ_TEST_MAIN(FileInfoTest)
#include "fileinfo_test.moc"
