// The presets panel in the editor window: categories shown, remembered, added and deleted;
// presets saved, deleted, imported, exported and applied; the refusals, which leave every file
// as it was; snapshots; the presets copied in once a build; and the save-preset dialog. A
// scripted user answers every prompt through the prompt seam, the save dialog included, which
// is filled and confirmed without being shown.
#include "appidentity.h"
#include "buildstamp.h"
#include "fakeengine.h"
#include "filecommit.h"
#include "filetree.h"
#include "mymainwindow.h"
#include "presetfile.h"
#include "presetitem.h"
#include "prompts.h"
#include "smalldisk.h"
#include "zrpresets.h"
#include "zrimage.h"
#include "zrqtest.h"
#include "zrsavepresetdialog.h"
#include "zrslider.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDate>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTextEdit>
#include <QToolButton>

#include <deque>
#include <functional>
#include <memory>
#include <optional>

using zrqtest::fileTree;
using zrqtest::presetFileText;
using zrqtest::readFile;
using zrqtest::writeFile;
using Step = std::function<PromptAnswer(const PromptRequest&)>;

namespace {

const QString kBuiltIn = QStringLiteral("Quenvar 5 Presets");

void moveSlider(ZrSlider* s, double value) {
    s->setSliderValue(value);
    emit s->sliderChanged(s);
}

// Answers: a button or a picker's / text prompt's value.
Step answer(const QString& code, const QString& value = QString()) {
    return [code, value](const PromptRequest&) { return PromptAnswer{code, value}; };
}
Step chosen(const QString& value) {
    return answer(QStringLiteral("Ok"), value);
}

// The save dialog, filled by `fill` and confirmed with its own OK.
Step saveDialog(const std::function<void(ZrSavePresetDialog&)>& fill) {
    return [fill](const PromptRequest&) {
        ZrSavePresetDialog* dialog = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<ZrSavePresetDialog*>(w)) dialog = d;
        if (!dialog) return PromptAnswer{QStringLiteral("Cancel"), QString()};
        fill(*dialog);
        dialog->setResult(QDialog::Rejected);
        dialog->okClicked();
        return PromptAnswer{dialog->result() == QDialog::Accepted ? QStringLiteral("Ok")
                                                                  : QStringLiteral("Cancel"),
                            QString()};
    };
}

Step saveAs(const QString& name, const QString& category = QString(), bool absolute = true) {
    return saveDialog([=](ZrSavePresetDialog& d) {
        d.findChild<QLineEdit*>("nameEdit")->setText(name);
        if (!category.isNull()) d.findChild<QComboBox*>("categoryCombo")->setEditText(category);
        if (absolute) d.findChild<QRadioButton*>("absoluteButton")->setChecked(true);
    });
}

// The dialog filled as a user would, and what it holds when it comes back.
void fillWhole(ZrSavePresetDialog& d, const QString& name, const QString& category) {
    d.findChild<QLineEdit*>("nameEdit")->setText(name);
    d.findChild<QComboBox*>("categoryCombo")->setEditText(category);
    d.findChild<QLineEdit*>("authorEdit")->setText("Ann");
    d.findChild<QLineEdit*>("cameraEdit")->setText("Cam 5");
    d.findChild<QComboBox*>("isoCombo")->setEditText("3200");
    d.findChild<QTextEdit*>("descriptionEdit")->setPlainText("At dusk");
    d.findChild<QRadioButton*>("absoluteButton")->setChecked(true);
}

QStringList dialogFields(const ZrSavePresetDialog& d) {
    return {d.findChild<QLineEdit*>("nameEdit")->text(),
            d.findChild<QComboBox*>("categoryCombo")->currentText(),
            d.findChild<QLineEdit*>("authorEdit")->text(),
            d.findChild<QLineEdit*>("cameraEdit")->text(),
            d.findChild<QComboBox*>("isoCombo")->currentText(),
            d.findChild<QTextEdit*>("descriptionEdit")->toPlainText(),
            d.findChild<QRadioButton*>("absoluteButton")->isChecked() ? "absolute" : "relative"};
}

// The save dialog's fields read, and the dialog cancelled.
Step cancelDialog(QStringList* fields) {
    return [fields](const PromptRequest&) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<ZrSavePresetDialog*>(w)) *fields = dialogFields(*d);
        return PromptAnswer{QStringLiteral("Cancel"), QString()};
    };
}

QStringList visibleNames(const QListWidget* list) {
    QStringList names;
    for (int row = 0; row < list->count(); ++row)
        if (!list->item(row)->isHidden()) names << list->item(row)->text();
    return names;
}

PresetItem* entry(const QListWidget* list, const QString& name) {
    for (int row = 0; row < list->count(); ++row) {
        auto* item = dynamic_cast<PresetItem*>(list->item(row));
        if (item && !item->isHidden() && item->NAME == name) return item;
    }
    return nullptr;
}

QVector<PresetData> readPresets(const QString& path) {
    QVector<PresetData> read;
    PresetFileReader(QStringLiteral("BrisoltQuenvar"), [&read](const PresetData& d) {
        read << d;
    }).readPresetFile(path);
    return read;
}

QStringList namesIn(const QString& path) {
    QStringList names;
    for (const PresetData& d : readPresets(path)) names << d.NAME;
    return names;
}

QStringList promptTexts() {
    QStringList texts;
    for (const PromptRequest& r : Prompts::history()) texts << r.text;
    return texts;
}

// Every file of the test's folders but the captured standard error.
QMap<QString, QByteArray> everything() {
    QMap<QString, QByteArray> tree = fileTree(zrqtest::environment().root());
    tree.remove(QStringLiteral("stderr.txt"));
    return tree;
}

bool nearlyEqual(const piParam& a, const piParam& b) {
    const double x[] = {a.MST, a.NRB, a.NGD, a.ASN, a.AHN, a.ACC,
                        a.NCB, a.MAG, a.MDB, a.AAG, a.DSS};
    const double y[] = {b.MST, b.NRB, b.NGD, b.ASN, b.AHN, b.ACC,
                        b.NCB, b.MAG, b.MDB, b.AAG, b.DSS};
    for (size_t i = 0; i < std::size(x); ++i)
        if (std::abs(x[i] - y[i]) > 0.0011) return false;
    return a.RMD == b.RMD && a.DMD == b.DMD;
}

} // namespace

class PresetsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<zrqtest::ProcessBinding> binding;
    std::unique_ptr<zrqtest::FakeEngine> engine;
    std::unique_ptr<MyMainWindow> w;
    std::deque<Step> steps;
    QVector<bool> toggleDuringPrompt; // the window's Space toggle while each prompt was open

    ZrPresets* panel() const { return w->presetsWidget(); }
    QListWidget* list() const { return panel()->presetList(); }
    QString root() const { return w->appDataPath + QStringLiteral("/Presets"); }
    QString dataHome() const { return zrqtest::environment().root() + QStringLiteral("/data"); }
    QString home() const { return zrqtest::environment().root() + QStringLiteral("/home"); }

    // The window is built first (which copies the installed presets), then `prepare` sets up
    // the presets folder, then a photo is opened, which enables the panel and lists the
    // categories.
    void openWindow(const std::function<void()>& prepare = {}) {
        // The first-run guide would come up over the window a second later and take the focus
        // from a test that runs slowly.
        QSettings().setValue("ZR_SHOW_FIRST_TIME_UI", true);
        w = std::make_unique<MyMainWindow>();
        w->resize(1150, 760);
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        if (prepare) prepare();
        QVERIFY(w->openImage(zrqtest::writeTestPhoto("photo.png")));
        QApplication::processEvents();
    }

    // A category of user presets, one file per preset (strength in thousandths).
    void makeCategory(const QString& name, const QVector<zrqtest::PresetSpec>& presets = {}) {
        QVERIFY(QDir().mkpath(root() + "/" + name));
        for (const zrqtest::PresetSpec& p : presets)
            QVERIFY(
                writeFile(root() + "/" + name + "/" + QString(p.name).replace(' ', '_') + ".vmx",
                          presetFileText({p})));
    }

    void selectCategory(const QString& name) {
        panel()->categorySelector()->setCurrentIndex(panel()->categoryNames().indexOf(name));
        QCOMPARE(panel()->currentCategory(), name);
    }

    void makeCurrent(const QString& name) {
        PresetItem* item = entry(list(), name);
        QVERIFY2(item, qPrintable(name));
        list()->setCurrentItem(item);
    }

    // Keys as the user types them: each goes to the widget with the focus, as the platform
    // delivers it, shortcuts first.
    void typeKey(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(w->windowHandle(), key, modifiers);
    }

    // The window active, the list's signals connected, and a preset applied by a click on it,
    // which gives the list the focus.
    PresetItem* clickPreset(const QString& name) {
        w->activateWindow();
        if (!QTest::qWaitForWindowActive(w.get())) return nullptr;
        QTest::qWait(150); // the list's signals are connected 100 ms after construction
        PresetItem* item = entry(list(), name);
        if (!item) return nullptr;
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {},
                          list()->visualItemRect(item).center());
        return item;
    }

    // The preset list is a preset's highlight and nothing else: typed letters search nothing.
    void checkInEffect(PresetItem* item) {
        QVERIFY(item);
        QCOMPARE(list()->currentItem(), item);
        QVERIFY(list()->selectedItems() == QList<QListWidgetItem*>{item});
        QVERIFY(w->params == item->parameters);
    }

    void checkNoneMarked() {
        QCOMPARE(list()->currentItem(), static_cast<QListWidgetItem*>(nullptr));
        QVERIFY(list()->selectedItems().isEmpty());
    }

private slots:
    void initTestCase() {
        QCoreApplication::setOrganizationName(QStringLiteral(ZRQ_ORGANISATION));
        QCoreApplication::setApplicationName(QStringLiteral(ZRQ_PRODUCT));
        binding = std::make_unique<zrqtest::ProcessBinding>();
        // Every prompt goes to the scripted user; nothing is ever shown.
        qputenv("ZRQ_PROMPTS", "");
        Prompts::setBackend([this](const PromptRequest& r) {
            toggleDuringPrompt << (w ? w->spaceToggleEnabled : true);
            if (steps.empty())
                return PromptAnswer{r.kind == PromptKind::Message || r.kind == PromptKind::Dialog
                                        ? r.defaultCode
                                        : QStringLiteral("Cancel"),
                                    QString()};
            const Step step = steps.front();
            steps.pop_front();
            return step(r);
        });
    }
    void cleanupTestCase() {
        Prompts::setBackend({});
        binding.reset();
    }
    void init() {
        // The data rows of a test share its process: each starts from empty folders and
        // settings.
        QSettings().clear();
        for (const char* folder : {"/data", "/home", "/etc-xdg", "/opt"}) {
            const QString path = zrqtest::environment().root() + QLatin1String(folder);
            QDir(path).removeRecursively();
            QDir().mkpath(path);
        }
        Prompts::clearHistory();
        steps.clear();
        toggleDuringPrompt.clear();
        engine = std::make_unique<zrqtest::FakeEngine>(*gImProc);
    }
    void cleanup() {
        w.reset();
        engine.reset();
        QVERIFY2(steps.empty(), "a scripted answer was not asked for");
    }

    // Categories

    void categoriesShown_data() {
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QString>("remembered");
        QTest::addColumn<bool>("builtInRemoved");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("entries");
        QTest::newRow("built-in among others")
            << QStringList{"Beta", "alpha"} << "" << false << kBuiltIn << 1 << 5;
        QTest::newRow("built-in first, loaded directly")
            << QStringList{"zeta"} << "" << false << kBuiltIn << 0 << 5;
        QTest::newRow("remembered")
            << QStringList{"Beta", "alpha"} << "alpha" << false << "alpha" << 2 << 0;
        QTest::newRow("remembered one gone")
            << QStringList{"Beta"} << "Gone" << false << kBuiltIn << 1 << 5;
        QTest::newRow("neither remembered nor built-in")
            << QStringList{"Beta", "alpha"} << "Gone" << true << "Beta" << 0 << 0;
    }

    void categoriesShown() {
        QFETCH(QStringList, folders);
        QFETCH(QString, remembered);
        QFETCH(bool, builtInRemoved);
        QFETCH(QString, shown);
        QFETCH(int, index);
        QFETCH(int, entries);
        if (!remembered.isEmpty()) QSettings().setValue("LAST_USED_COLLECTION", remembered);
        openWindow([&] {
            for (const QString& f : folders) makeCategory(f);
            if (builtInRemoved) QVERIFY(QDir(root() + "/" + kBuiltIn).removeRecursively());
        });
        QCOMPARE(panel()->currentCategory(), shown);
        QCOMPARE(panel()->categorySelector()->currentIndex(), index);
        QCOMPARE(panel()->categorySelector()->currentText(), shown);
        QCOMPARE(list()->count(), entries);
        QCOMPARE(QSettings().value("LAST_USED_COLLECTION").toString(), shown);
        QVERIFY(Prompts::history().isEmpty());
    }

    // A new category goes to its ordinal place (capitals first), gets its folder, and is shown
    // and remembered; the Space toggle is off while its name is asked.
    void addCategory() {
        openWindow([&] { makeCategory("Beta"); });
        steps = {chosen("alpha")};
        panel()->action("Add a New Category")->trigger();
        QCOMPARE(panel()->categoryNames(), QStringList({"Beta", kBuiltIn, "alpha"}));
        QCOMPARE(panel()->categorySelector()->itemText(2), QString("alpha"));
        QCOMPARE(panel()->categorySelector()->currentIndex(), 2);
        QCOMPARE(panel()->currentCategory(), QString("alpha"));
        QVERIFY(QFileInfo(root() + "/alpha").isDir());
        QCOMPARE(QSettings().value("LAST_USED_COLLECTION").toString(), QString("alpha"));
        QCOMPARE(list()->count(), 0);
        QCOMPARE(Prompts::history().size(), 1);
        const PromptRequest& asked = Prompts::history().front();
        QCOMPARE(asked.kind, PromptKind::Text);
        QCOMPARE(asked.title, QString("Create a New Preset Category"));
        QCOMPARE(asked.text, QString("Category Name:"));
        QCOMPARE(asked.value, QString("Untitled"));
        QCOMPARE(toggleDuringPrompt, QVector<bool>{false});
        QVERIFY(w->spaceToggleEnabled);
    }

    // A refused name says why and asks again; nothing is made, inside the presets folder or
    // outside it.
    void refusedCategoryNames_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        const QString illegal = "<p>The category name contains illegal character for collection "
                                "name. \nPlease enter another name without using the following "
                                "characters: / ? \\ : * | ” ^ ";
        const QString reserved = "<p>The category name cannot be \".\" or \"..\". Please enter "
                                 "another name.";
        QTest::newRow("slash") << "a/b" << illegal;
        QTest::newRow("less than") << "<x>" << illegal;
        QTest::newRow("double quote") << "say \"hi\"" << illegal;
        QTest::newRow("absolute path") << "/tmp/escape" << illegal;
        QTest::newRow("climbing out") << "../escape" << illegal;
        QTest::newRow("dot dot") << ".." << reserved;
        QTest::newRow("dot") << "." << reserved;
        QTest::newRow("existing")
            << "Beta"
            << "<p>The Category name you entered already exists. Please use another name.";
    }

    void refusedCategoryNames() {
        QFETCH(QString, name);
        QFETCH(QString, message);
        openWindow([&] { makeCategory("Beta"); });
        const auto before = everything();
        steps = {chosen(name), answer("Ok"), answer("Cancel")};
        panel()->doAddNewCategory();
        QCOMPARE(promptTexts(), QStringList({"Category Name:", message, "Category Name:"}));
        QCOMPARE(everything(), before);
        QCOMPARE(panel()->categoryNames(), QStringList({"Beta", kBuiltIn}));
        QCOMPARE(panel()->categorySelector()->count(), 2);
        QCOMPARE(toggleDuringPrompt.first(), false);
        QCOMPARE(toggleDuringPrompt.last(), false);
        QVERIFY(w->spaceToggleEnabled);
    }

    // Deleting a category takes its regular preset files only; its other files, links and
    // what they point to stay. The selector moves to a neighbour, which is shown and
    // remembered.
    void deleteCategory_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<bool>("extras");
        QTest::newRow("confirmed") << "Yes" << false;
        QTest::newRow("declined") << "No" << false;
        QTest::newRow("confirmed, other files stay") << "Yes" << true;
    }

    void deleteCategory() {
        QFETCH(QString, answer);
        QFETCH(bool, extras);
        const QString outside = home() + "/outside";
        QVERIFY(writeFile(outside + "/theirs.vmx", presetFileText({{"Theirs", 1, 100}})));
        openWindow([&] {
            makeCategory("Mine", {{"A", 1, 100}, {"B", 1, 200}});
            makeCategory("Other");
            if (extras) {
                QVERIFY(writeFile(root() + "/Mine/notes.txt", "notes"));
                QVERIFY(QFile::link(outside + "/theirs.vmx", root() + "/Mine/link.vmx"));
                QVERIFY(QFile::link(outside, root() + "/Mine/linked"));
            }
        });
        selectCategory("Mine");
        const auto outsideBefore = fileTree(outside);
        const auto before = fileTree(root());
        steps = {::answer(answer)};
        panel()->action("Delete this Category")->trigger();
        // What stays of the folder is named, with the system's reason.
        QCOMPARE(Prompts::history().size(), extras ? 2 : 1);
        if (extras) {
            QCOMPARE(Prompts::history().at(1).text,
                     "<h3>Delete Category Failed</h3><p>The folder " + root() +
                         "/Mine could not be removed.");
            QCOMPARE(Prompts::history().at(1).informative, QString("Directory not empty"));
        }
        QCOMPARE(Prompts::history().front().text, QString("Remove Preset Category"));
        QCOMPARE(Prompts::history().front().informative,
                 QString("This category contains presets, and they will also be deleted.\nDo "
                         "you want to continue?"));
        QCOMPARE(fileTree(outside), outsideBefore);
        if (answer == "No") {
            QCOMPARE(fileTree(root()), before);
            QCOMPARE(panel()->currentCategory(), QString("Mine"));
            return;
        }
        QVERIFY(!QFileInfo::exists(root() + "/Mine/A.vmx"));
        QVERIFY(!QFileInfo::exists(root() + "/Mine/B.vmx"));
        QCOMPARE(QFileInfo::exists(root() + "/Mine"), extras);
        if (extras) {
            QCOMPARE(readFile(root() + "/Mine/notes.txt"), QByteArray("notes"));
            QVERIFY(QFileInfo(root() + "/Mine/link.vmx").isSymLink());
            QVERIFY(QFileInfo(root() + "/Mine/linked").isSymLink());
        }
        QCOMPARE(panel()->categoryNames(), QStringList({"Other", kBuiltIn}));
        QCOMPARE(panel()->categorySelector()->currentText(), panel()->currentCategory());
        QVERIFY(panel()->categoryNames().contains(panel()->currentCategory()));
        QCOMPARE(QSettings().value("LAST_USED_COLLECTION").toString(), panel()->currentCategory());
    }

    // With no category or no current preset, the commands that need one do nothing at all.
    void commandsNeedACurrentEntryAndCategory() {
        openWindow([&] { QVERIFY(QDir(root() + "/" + kBuiltIn).removeRecursively()); });
        QCOMPARE(panel()->categorySelector()->currentIndex(), -1);
        const size_t previews = engine->noiseCalls.size();
        const auto before = fileTree(zrqtest::environment().root() + "/data");
        for (const char* command : {"Delete this Category", "Import...", "Delete...", "Export..."})
            panel()->action(command)->trigger();
        QTest::keyClick(list(), Qt::Key_Down);
        panel()->setFocus();
        QTest::keyClick(panel(), Qt::Key_Return);
        QVERIFY(Prompts::history().isEmpty());
        QCOMPARE(fileTree(zrqtest::environment().root() + "/data"), before);
        QCOMPARE(engine->noiseCalls.size(), previews);
    }

    // Before the window lists the categories (no photo yet) nothing can be made anywhere.
    void commandsBeforeTheCategoriesAreListed() {
        w = std::make_unique<MyMainWindow>();
        QVERIFY(panel()->presetsRoot().isEmpty());
        const auto before = everything();
        const QString cwd = QDir::currentPath();
        const QStringList cwdBefore = QDir(cwd).entryList();
        for (QAction* a : panel()->findChildren<QAction*>()) a->trigger();
        QVERIFY(!panel()->addPresetCategory("Made"));
        QVERIFY(Prompts::history().isEmpty());
        QCOMPARE(everything(), before);
        QCOMPARE(QDir(cwd).entryList(), cwdBefore);
    }

    // Saving

    // A new preset: the simplified name as NAME, spaces as "_" in the file name, the fields
    // of a user preset, and the window's parameters, relative to the estimate when asked.
    void saveNewPreset_data() {
        QTest::addColumn<bool>("relative");
        QTest::newRow("absolute") << false;
        QTest::newRow("relative to the estimate") << true;
    }

    void saveNewPreset() {
        QFETCH(bool, relative);
        openWindow([&] { makeCategory("Mine", {{"Old", 1, 100}}); });
        selectCategory("Mine");
        moveSlider(w->slider("MST"), 0.4);
        moveSlider(w->slider("AAG"), 0.25);
        steps = {saveDialog([&](ZrSavePresetDialog& d) {
            QCOMPARE(d.findChild<QComboBox*>("categoryCombo")->currentText(), QString("Mine"));
            d.findChild<QLineEdit*>("nameEdit")->setText("  My   Preset  ");
            d.findChild<QLineEdit*>("authorEdit")->setText(" Jane   Doe ");
            d.findChild<QLineEdit*>("cameraEdit")->setText("Cam 5");
            d.findChild<QComboBox*>("isoCombo")->setEditText("800");
            d.findChild<QComboBox*>("imageTypeCombo")->setEditText("RAW");
            d.findChild<QTextEdit*>("descriptionEdit")->setPlainText("line one\nline two");
            if (!relative) d.findChild<QRadioButton*>("absoluteButton")->setChecked(true);
        })};
        panel()->action("Save...")->trigger();
        const QString path = root() + "/Mine/My_Preset.vmx";
        const QVector<PresetData> saved = readPresets(path);
        QCOMPARE(saved.size(), 1);
        const PresetData& p = saved.front();
        QCOMPARE(p.NAME, QString("My Preset"));
        QVERIFY(p.Mod);
        QCOMPARE(p.MyRating, 1);
        QCOMPARE(p.SharedRating, 1);
        QCOMPARE(p.CATEGORY, QString("MyBrisolt"));
        QCOMPARE(p.CreationDate, QDate::currentDate().toString(Qt::ISODate));
        QCOMPARE(p.AUTHOR, QString("Jane Doe"));
        QCOMPARE(p.CAMERA, QString("Cam 5"));
        QCOMPARE(p.ISO, QString("800"));
        QCOMPARE(p.IMAGETYPE, QString("RAW"));
        QCOMPARE(p.DESCRIPTION, QString("line one\nline two"));
        QCOMPARE(p.versionMajor, 6);
        piParam expected = w->params;
        if (relative) ZrImProc::absoluteToRelative(w->params, expected, w->noiseEstimate);
        QCOMPARE(p.parameters.RMD, relative ? 1 : 0);
        QVERIFY(nearlyEqual(p.parameters, expected));

        QCOMPARE(visibleNames(list()), QStringList({"Old", "My Preset"}));
        PresetItem* added = entry(list(), "My Preset");
        QCOMPARE(added->filePath(), path);
        QCOMPARE(added->background().color(), QColor(150, 150, 150));
        QCOMPARE(panel()->shownInfo(0), QString("My Preset"));
        QCOMPARE(panel()->shownInfo(1), QString("Jane Doe"));
        QCOMPARE(toggleDuringPrompt, QVector<bool>{false});
        QVERIFY(w->spaceToggleEnabled);
    }

    // Saving under a user preset's name asks first: Yes replaces its file and puts the new
    // entry in its place; No changes nothing.
    void saveOverUserPreset_data() {
        QTest::addColumn<QString>("reply");
        QTest::newRow("overwrite") << "Yes";
        QTest::newRow("keep") << "No";
    }

    void saveOverUserPreset() {
        QFETCH(QString, reply);
        openWindow([&] { makeCategory("Mine", {{"My Preset", 1, 100}, {"Zed", 1, 300}}); });
        selectCategory("Mine");
        moveSlider(w->slider("MST"), 0.7);
        const QStringList order = visibleNames(list());
        const auto before = fileTree(root());
        steps = {saveAs("My Preset"), answer(reply)};
        panel()->doSavePreset();
        QCOMPARE(Prompts::history().last().text,
                 QString("<p>The preset name already exists. Do you want to overwrite it?"));
        if (reply == "No") {
            QCOMPARE(fileTree(root()), before);
            QCOMPARE(visibleNames(list()), order);
            return;
        }
        const QVector<PresetData> saved = readPresets(root() + "/Mine/My_Preset.vmx");
        QCOMPARE(saved.size(), 1);
        QCOMPARE(saved.front().parameters.MST, 0.7);
        QCOMPARE(visibleNames(list()), order); // the new entry took the old one's place
        QCOMPARE(entry(list(), "My Preset")->parameters.MST, 0.7);
        QCOMPARE(readFile(root() + "/Mine/Zed.vmx"), before.value("Mine/Zed.vmx"));
    }

    // The name of a predefined preset sends the user back to the dialog, with what was typed
    // still there; nothing is written.
    void savePredefinedNameAsksAgain() {
        openWindow();
        QCOMPARE(panel()->currentCategory(), kBuiltIn);
        const auto before = fileTree(dataHome());
        QString typedAgain;
        steps = {saveAs("Light Noise"), answer("Ok"), saveDialog([&](ZrSavePresetDialog& d) {
                     typedAgain = d.findChild<QLineEdit*>("nameEdit")->text();
                     d.findChild<QLineEdit*>("nameEdit")->clear();
                 })};
        panel()->doSavePreset();
        QCOMPARE(typedAgain, QString("Light Noise"));
        QCOMPARE(promptTexts(),
                 QStringList({"",
                              "<p>The preset name you entered is a predefined preset. Please "
                              "use another name.",
                              "", "<p>The preset name is empty. Please enter a preset name."}));
        QCOMPARE(fileTree(dataHome()), before);
    }

    // A name whose file belongs to other presets asks before that file is replaced (No keeps
    // it); a file of predefined presets is never replaced.
    void saveFileNameClash_data() {
        QTest::addColumn<int>("mod");
        QTest::addColumn<QString>("reply");
        QTest::newRow("replace another user preset's file") << 1 << "Yes";
        QTest::newRow("keep another user preset's file") << 1 << "No";
        QTest::newRow("predefined preset's file") << 0 << "";
    }

    void saveFileNameClash() {
        QFETCH(int, mod);
        QFETCH(QString, reply);
        openWindow([&] {
            makeCategory("Mine");
            QVERIFY(writeFile(root() + "/Mine/My_Preset.vmx", presetFileText({{"Other", mod, 1}})));
        });
        selectCategory("Mine");
        const auto before = fileTree(root());
        if (mod == 0)
            steps = {saveAs("My Preset"), answer("Ok"), answer("Cancel")};
        else
            steps = {saveAs("My Preset"), answer(reply)};
        panel()->doSavePreset();
        if (mod == 0) {
            QCOMPARE(Prompts::history().at(1).text,
                     QString("<p>The preset name you entered is a predefined preset. Please use "
                             "another name."));
        } else {
            QCOMPARE(Prompts::history().at(1).text,
                     QString("<p>The preset file My_Preset.vmx already exists. Do you want to "
                             "overwrite it?"));
            QCOMPARE(Prompts::history().at(1).defaultCode, QString("No"));
        }
        if (reply != "Yes") {
            QCOMPARE(fileTree(root()), before);
            QCOMPARE(visibleNames(list()), QStringList{"Other"});
            return;
        }
        QCOMPARE(namesIn(root() + "/Mine/My_Preset.vmx"), QStringList{"My Preset"});
        QCOMPARE(visibleNames(list()), QStringList{"My Preset"});
    }

    void saveIntoNewCategory() {
        openWindow([&] { makeCategory("Beta"); });
        steps = {saveAs("Night", "Fresh")};
        panel()->doSavePreset();
        QCOMPARE(panel()->categoryNames(), QStringList({"Beta", "Fresh", kBuiltIn}));
        QCOMPARE(panel()->currentCategory(), QString("Fresh"));
        QCOMPARE(namesIn(root() + "/Fresh/Night.vmx"), QStringList{"Night"});
        QCOMPARE(visibleNames(list()), QStringList{"Night"});
        QCOMPARE(QSettings().value("LAST_USED_COLLECTION").toString(), QString("Fresh"));
    }

    // A category folder that cannot be made (a file in its place, a name too long for the file
    // system) says so with the system's reason, whether the category is added on its own or by
    // saving into it, and is not listed: nothing could be saved or imported into it. The save
    // dialog comes back as it was filled in.
    void categoryFolderCannotBeMade_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("category");
        QTest::addColumn<QString>("why");
        const QString tooLong(300, QChar('x'));
        for (const char* command : {"add", "save"}) {
            QTest::newRow(qPrintable(QString("%1, a file in the way").arg(command)))
                << command << "Fresh"
                << "File exists";
            QTest::newRow(qPrintable(QString("%1, a name too long").arg(command)))
                << command << tooLong << "File name too long";
        }
    }

    void categoryFolderCannotBeMade() {
        QFETCH(QString, command);
        QFETCH(QString, category);
        QFETCH(QString, why);
        openWindow([&] { QVERIFY(writeFile(root() + "/Fresh", "a file in the folder's place")); });
        const QStringList before = panel()->categoryNames();
        QStringList cameBack;
        if (command == "add") {
            steps = {chosen(category)};
            panel()->doAddNewCategory();
        } else {
            steps = {saveDialog([&](ZrSavePresetDialog& d) { fillWhole(d, "Night", category); }),
                     answer("Ok"), cancelDialog(&cameBack)};
            panel()->doSavePreset();
        }
        const PromptRequest& box = Prompts::history().at(1);
        QCOMPARE(box.text, QString("<h3>%1 Failed</h3><p>Failed to create folder %2.")
                               .arg(command == "add" ? "Add Category" : "Save Preset", category));
        QCOMPARE(box.informative, why);
        QCOMPARE(readFile(root() + "/Fresh"), QByteArray("a file in the folder's place"));
        QCOMPARE(panel()->categoryNames(), before);
        QCOMPARE(panel()->categorySelector()->count(), before.size());
        QCOMPARE(panel()->currentCategory(), kBuiltIn);
        if (command == "save") {
            QCOMPARE(Prompts::history().at(2).kind, PromptKind::Dialog);
            QCOMPARE(cameBack, QStringList({"Night", category, "Ann", "Cam 5", "3200", "At dusk",
                                            "absolute"}));
        }
    }

    // A category typed in the dialog never names a folder outside the presets folder: it is
    // refused and the dialog comes back.
    void saveRefusedCategory_data() {
        QTest::addColumn<QString>("category");
        QTest::newRow("climbing out") << "../escape";
        QTest::newRow("nested") << "a/b";
        QTest::newRow("dot dot") << "..";
        QTest::newRow("dot") << ".";
        QTest::newRow("absolute path") << "/tmp/escape";
    }

    void saveRefusedCategory() {
        QFETCH(QString, category);
        openWindow();
        const auto before = everything();
        steps = {saveAs("Night", category), answer("Ok"), answer("Cancel")};
        panel()->doSavePreset();
        QCOMPARE(Prompts::history().size(), 3);
        QCOMPARE(Prompts::history().at(2).kind, PromptKind::Dialog);
        QCOMPARE(everything(), before);
        QCOMPARE(panel()->categoryNames(), QStringList{kBuiltIn});
    }

    // A preset that cannot be written says so; the list and the files stay as they were, and
    // the dialog comes back as it was filled in.
    void saveWriteFails() {
        openWindow([&] { QVERIFY(QDir().mkpath(root() + "/Mine/Night.vmx")); });
        selectCategory("Mine");
        const auto before = fileTree(root());
        QStringList cameBack;
        steps = {saveDialog([&](ZrSavePresetDialog& d) { fillWhole(d, "Night", "Mine"); }),
                 answer("Yes"), answer("Ok"), cancelDialog(&cameBack)};
        panel()->doSavePreset();
        QCOMPARE(Prompts::history().at(2).text,
                 QString("<h3>Save Preset Failed</h3><p>Failed to save the preset."));
        QCOMPARE(cameBack,
                 QStringList({"Night", "Mine", "Ann", "Cam 5", "3200", "At dusk", "absolute"}));
        QCOMPARE(fileTree(root()), before);
        QCOMPARE(list()->count(), 0);
    }

    // Deleting

    void deletePredefinedRefused() {
        openWindow();
        const auto before = fileTree(root());
        makeCurrent("Light Noise");
        panel()->doDeletePreset();
        QCOMPARE(promptTexts(), QStringList{"<h3>Delete Preset Failed</h3><p>You cannot delete a "
                                            "predefined preset."});
        QCOMPARE(fileTree(root()), before);
        QVERIFY(!entry(list(), "Light Noise")->isHidden());
    }

    void deleteUserPreset_data() {
        QTest::addColumn<QString>("reply");
        QTest::newRow("yes deletes") << "Yes";
        QTest::newRow("no keeps it") << "No";
    }

    // Delete... asks about the marked preset by its name, even while the information shows the
    // one under the mouse. Yes: the preset alone in its file takes the file; its entry is hidden,
    // the information emptied, and a second Delete finds nothing to delete. No: nothing changes.
    void deleteUserPreset() {
        QFETCH(QString, reply);
        openWindow([&] { makeCategory("Mine", {{"A", 1, 100}, {"B", 1, 200}}); });
        selectCategory("Mine");
        makeCurrent("A");
        panel()->doPresetEntered(entry(list(), "B")); // hovered
        const auto before = fileTree(root());
        steps = {answer(reply)};
        panel()->doDeletePreset();
        QCOMPARE(promptTexts(), QStringList{"Delete the preset A?"});
        QCOMPARE(Prompts::history()[0].defaultCode, QString("No"));
        if (reply == "No") {
            QCOMPARE(fileTree(root()), before);
            QCOMPARE(visibleNames(list()), QStringList({"A", "B"}));
            QCOMPARE(panel()->currentPreset(), entry(list(), "A"));
            return;
        }
        QVERIFY(!QFileInfo::exists(root() + "/Mine/A.vmx"));
        QVERIFY(QFileInfo::exists(root() + "/Mine/B.vmx"));
        QCOMPARE(visibleNames(list()), QStringList{"B"});
        QCOMPARE(list()->count(), 2);
        QCOMPARE(panel()->shownInfo(0), QString());
        QVERIFY(!panel()->currentPreset());
        Prompts::clearHistory();
        panel()->doDeletePreset();
        QVERIFY(Prompts::history().isEmpty());
        QVERIFY(QFileInfo::exists(root() + "/Mine/B.vmx"));
    }

    // One preset of a file of several leaves only itself behind; the others keep their place
    // in the file, so they can be deleted one after the other.
    void deleteOneOfSeveral() {
        openWindow([&] {
            QVERIFY(writeFile(root() + "/Mine/three.vmx",
                              presetFileText({{"A", 1, 100}, {"B", 1, 200}, {"C", 1, 300}})));
        });
        selectCategory("Mine");
        steps = {answer("Yes"), answer("Yes"), answer("Yes")};
        makeCurrent("B");
        panel()->doDeletePreset();
        QCOMPARE(namesIn(root() + "/Mine/three.vmx"), QStringList({"A", "C"}));
        makeCurrent("C");
        panel()->doDeletePreset();
        QCOMPARE(namesIn(root() + "/Mine/three.vmx"), QStringList{"A"});
        QCOMPARE(readPresets(root() + "/Mine/three.vmx").front().parameters.MST, 0.1);
        makeCurrent("A");
        panel()->doDeletePreset();
        QVERIFY(!QFileInfo::exists(root() + "/Mine/three.vmx"));
        QCOMPARE(promptTexts(), QStringList({"Delete the preset B?", "Delete the preset C?",
                                             "Delete the preset A?"}));
    }

    // A file that changed since it was listed is not touched.
    void deleteOfChangedFileRefused() {
        openWindow([&] { makeCategory("Mine", {{"A", 1, 100}}); });
        selectCategory("Mine");
        const QByteArray changed = presetFileText({{"Replaced", 1, 500}});
        QVERIFY(writeFile(root() + "/Mine/A.vmx", changed));
        makeCurrent("A");
        steps = {answer("Yes"), answer("Ok")};
        panel()->doDeletePreset();
        QCOMPARE(promptTexts(),
                 QStringList({"Delete the preset A?",
                              "<h3>Delete Preset Failed</h3><p>Failed to delete the file."}));
        QCOMPARE(readFile(root() + "/Mine/A.vmx"), changed);
        QVERIFY(entry(list(), "A"));
    }

    // Import and export

    // An imported file is read into the list and copied into the category; its entries then
    // belong to the copy. The same file a second time is refused and the copy left whole.
    void importCopies() {
        openWindow([&] { makeCategory("Mine"); });
        selectCategory("Mine");
        const QString source = home() + "/Soft.vmx";
        const QByteArray text = presetFileText({{"Soft", 1, 300}, {"Softer", 1, 200}});
        QVERIFY(writeFile(source, text));
        steps = {chosen(source)};
        panel()->action("Import...")->trigger();
        const PromptRequest& picker = Prompts::history().front();
        QCOMPARE(picker.kind, PromptKind::OpenFile);
        QCOMPARE(picker.title, QString("Open Preset File"));
        QCOMPARE(picker.filter, QString("*.vmx"));
        QCOMPARE(readFile(root() + "/Mine/Soft.vmx"), text);
        QCOMPARE(visibleNames(list()), QStringList({"Soft", "Softer"}));
        QCOMPARE(entry(list(), "Softer")->filePath(), root() + "/Mine/Soft.vmx");

        steps = {chosen(source), answer("Ok")};
        panel()->doImportPreset();
        QCOMPARE(Prompts::history().last().text, QString("<p>The preset file already exists."));
        QCOMPARE(readFile(root() + "/Mine/Soft.vmx"), text);
        QCOMPARE(list()->count(), 2);
    }

    // Refused imports add nothing and copy nothing.
    void importRefused_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QStringList>("said");
        QTest::newRow("format before version 4")
            << "home/Old.vmx"
            << QStringList{"", "<p>Cannot import preset. \nThe preset format is not compatible "
                               "with the plug-in."};
        QTest::newRow("name already in the category")
            << "home/Taken.vmx" << QStringList{"", "<p>The preset file already exists."};
        QTest::newRow("the category's own file") << "category/.hidden.vmx" << QStringList{""};
        QTest::newRow("holds no preset")
            << "home/Empty.vmx"
            << QStringList{"", "<h3>Import Preset Failed</h3><p>No preset could be imported from "
                               "Empty.vmx: it is not a preset file (it has no BrisoltQuenvar "
                               "element)."};
    }

    void importRefused() {
        QFETCH(QString, source);
        QFETCH(QStringList, said);
        const QString home = this->home();
        QVERIFY(writeFile(home + "/Old.vmx", presetFileText({{"Old", 1, 1}}, "3.0.0")));
        QVERIFY(writeFile(home + "/Taken.vmx", presetFileText({{"Other", 1, 1}})));
        QVERIFY(writeFile(home + "/Empty.vmx", "<root/>"));
        openWindow([&] {
            makeCategory("Mine", {{"Taken", 1, 100}});
            QVERIFY(writeFile(root() + "/Mine/.hidden.vmx", presetFileText({{"Hidden", 1, 1}})));
        });
        selectCategory("Mine");
        const QString path =
            source.startsWith("home/") ? home + source.mid(4) : root() + "/Mine" + source.mid(8);
        const auto before = everything();
        steps = {chosen(path)};
        for (int i = 1; i < said.size(); ++i) steps.push_back(answer("Ok"));
        panel()->doImportPreset();
        QCOMPARE(promptTexts(), said);
        QCOMPARE(everything(), before);
        QCOMPARE(visibleNames(list()), QStringList{"Taken"});
    }

    // An import says what it could not read: a file that yields nothing names itself and the
    // reason and copies nothing; one that is partly good brings in its good presets, and the
    // category holds exactly those; only the format's preset elements become presets.
    void importReportsWhatItCouldNotRead_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("imported");
        QTest::addColumn<QString>("said"); // the message, or its start ("..."); "" for none
        const QByteArray head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><BrisoltLabs>"
                                "<BrisoltQuenvar Version=\"6.0.0\">\n";
        const QByteArray tail = "</BrisoltQuenvar></BrisoltLabs></root>\n";
        const auto preset = [](const QByteArray& name, int strength) {
            return "<P NAME=\"" + name + "\" Mod=\"1\"><Parameters Overall_Strength=\"" +
                   QByteArray::number(strength) + "\"/></P>\n";
        };
        const QString failed = "<h3>Import Preset Failed</h3><p>No preset could be imported from "
                               "Import.vmx: ";
        QTest::newRow("empty") << QByteArray() << QStringList() << failed + "the file is empty.";
        QTest::newRow("not XML") << QByteArray("Soft,300\nHard,900\n") << QStringList()
                                 << failed + "it is not well-formed XML (line 1: ...";
        QTest::newRow("wrong encoding")
            << head + "<P NAME=\"Caf\xe9\"><Parameters Overall_Strength=\"100\"/></P>" + tail
            << QStringList()
            << failed + "it is not well-formed XML (line 1: Encountered incorrectly encoded "
                        "content.).";
        QTest::newRow("cut off") << (head + preset("Soft", 300)).left(head.size() + 20)
                                 << QStringList() << failed + "the file is cut off at line 3.";
        QTest::newRow("partly good: one without a name")
            << head + preset("Soft", 300) + "<P><Parameters Overall_Strength=\"500\"/></P>" +
                   preset("Hard", 900) + tail
            << QStringList{"Soft", "Hard"}
            << "<p>2 of the presets in Import.vmx were imported, 1 skipped: a preset without a "
               "name.";
        const QByteArray three =
            head + preset("Soft", 300) + preset("Hard", 900) + preset("Mid", 500);
        const int third = head.size() + 2 * preset("Soft", 300).size();
        QTest::newRow("partly good: cut off in the third")
            << three.left(third + 30) << QStringList{"Soft", "Hard"}
            << "<p>2 of the presets in Import.vmx were imported, 1 skipped: the file is cut off "
               "at line 5.";
        QTest::newRow("partly good: cut off between presets")
            << three.left(third + 5) << QStringList{"Soft", "Hard"}
            << "<p>2 presets were imported from Import.vmx; the rest of the file could not be "
               "read: the file is cut off at line 5.";
        QTest::newRow("extra elements are no presets")
            << head +
                   "<Thumbnail/>\n<P NAME=\"Soft\" Mod=\"1\"><Parameters Overall_Strength=\"300\"/>"
                   "<Note>inside</Note></P>\n<Notes><P NAME=\"Deeper\"/></Notes>\n" +
                   tail + "<!-- after -->"
            << QStringList{"Soft"} << QString();
    }

    void importReportsWhatItCouldNotRead() {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, imported);
        QFETCH(QString, said);
        openWindow([&] { makeCategory("Mine"); });
        selectCategory("Mine");
        const QString source = home() + "/Import.vmx";
        QVERIFY(writeFile(source, content));
        steps = {chosen(source)};
        if (!said.isEmpty()) steps.push_back(answer("Ok"));
        zrqtest::StderrCapture err;
        panel()->doImportPreset();
        err.take();
        const QStringList texts = promptTexts();
        QCOMPARE(texts.size(), said.isEmpty() ? 1 : 2);
        if (said.endsWith("..."))
            QVERIFY2(texts.last().startsWith(said.chopped(3)), qPrintable(texts.last()));
        else if (!said.isEmpty())
            QCOMPARE(texts.last(), said);
        QCOMPARE(visibleNames(list()), imported);
        const QString copy = root() + "/Mine/Import.vmx";
        if (imported.isEmpty()) {
            QVERIFY(!QFile::exists(copy));
            return;
        }
        // The category's copy lists the same presets again, each deletable from it.
        QCOMPARE(namesIn(copy), imported);
        for (const QString& name : imported) QCOMPARE(entry(list(), name)->filePath(), copy);
        if (said.isEmpty()) QCOMPARE(readFile(copy), content);
        makeCurrent(imported.last());
        steps = {answer("Yes")};
        panel()->doDeletePreset();
        QCOMPARE(namesIn(copy), imported.mid(0, imported.size() - 1));
    }

    // A copy that fails takes back the entries it added and says so.
    void importCopyFails() {
        openWindow([&] { makeCategory("Mine"); });
        selectCategory("Mine");
        QVERIFY(QDir(root() + "/Mine").removeRecursively());
        const QString source = home() + "/Soft.vmx";
        QVERIFY(writeFile(source, presetFileText({{"Soft", 1, 300}})));
        const auto before = everything();
        steps = {chosen(source), answer("Ok")};
        zrqtest::StderrCapture err;
        panel()->doImportPreset();
        QVERIFY(err.take().contains("Error: Cannot write file " +
                                    (root() + "/Mine/Soft.vmx").toUtf8()));
        QCOMPARE(Prompts::history().last().text,
                 QString("<h3>Import Preset Failed</h3><p>Failed to copy the preset file into the "
                         "category Mine."));
        QCOMPARE(list()->count(), 0);
        QCOMPARE(everything(), before);
    }

    // The export gets the suffix only when it lacks it.
    void exportSuffix_data() {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("written");
        QTest::newRow("no suffix") << "out"
                                   << "out.vmx";
        QTest::newRow("suffix") << "out.vmx"
                                << "out.vmx";
        QTest::newRow("suffix in capitals") << "out.VMX"
                                            << "out.VMX";
    }

    void exportSuffix() {
        QFETCH(QString, chosen);
        QFETCH(QString, written);
        openWindow();
        makeCurrent("Medium Noise");
        steps = {::chosen(home() + "/" + chosen)};
        panel()->action("Export...")->trigger();
        const PromptRequest& picker = Prompts::history().front();
        QCOMPARE(picker.kind, PromptKind::SaveFile);
        QCOMPARE(picker.title, QString("Save File"));
        QCOMPARE(picker.filter, QString("Brisolt Preset files (*.vmx)"));
        QCOMPARE(QDir(home()).entryList(QDir::Files), QStringList{written});
        const QVector<PresetData> exported = readPresets(home() + "/" + written);
        QCOMPARE(exported.size(), 1);
        QCOMPARE(exported.front().NAME, QString("Medium Noise"));
        QCOMPARE(exported.front().parameters.MST, 0.5);
    }

    // A name that gains the suffix and then names an existing file asks first; a write that
    // fails says so.
    void exportRefusedOrFailed_data() {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QString>("said");
        QTest::newRow("suffixed name exists, kept")
            << "taken"
            << "<p>The file %1/taken.vmx already exists. Do you want to replace it?";
        QTest::newRow("write fails")
            << "folder.vmx"
            << "<h3>Export Preset Failed</h3><p>Failed to write the file %1/folder.vmx.";
    }

    void exportRefusedOrFailed() {
        QFETCH(QString, chosen);
        QFETCH(QString, said);
        QVERIFY(writeFile(home() + "/taken.vmx", "someone's file"));
        QVERIFY(QDir().mkpath(home() + "/folder.vmx"));
        openWindow();
        makeCurrent("Medium Noise");
        const auto before = fileTree(home());
        steps = {::chosen(home() + "/" + chosen), answer("No")};
        zrqtest::StderrCapture err;
        panel()->doExportPreset();
        err.take();
        QCOMPARE(Prompts::history().last().text, said.arg(home()));
        QCOMPARE(fileTree(home()), before);
    }

    // Every preset write that fails on a full disk names the system's reason in its box, and
    // leaves the files and the list as they were.
    void writesOnAFullDiskSayWhy_data() {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("said");
        QTest::newRow("save") << "save"
                              << "<h3>Save Preset Failed</h3><p>Failed to save the preset.";
        QTest::newRow("import's copy")
            << "import"
            << "<h3>Import Preset Failed</h3><p>Failed to copy the preset file into the "
               "category Mine.";
        QTest::newRow("import's copy of a partly read file")
            << "import part"
            << "<h3>Import Preset Failed</h3><p>Failed to copy the preset file into the "
               "category Mine.";
        QTest::newRow("export") << "export"
                                << "<h3>Export Preset Failed</h3><p>Failed to write the file "
                                   "{home}/Out.vmx.";
        // The file holds another preset: it is rewritten, not deleted.
        QTest::newRow("delete one of several")
            << "delete"
            << "<h3>Delete Preset Failed</h3><p>The file {root}/Mine/two.vmx could not be "
               "rewritten without the preset.";
    }

    void writesOnAFullDiskSayWhy() {
        QFETCH(QString, command);
        QFETCH(QString, said);
        openWindow([&] {
            QVERIFY(writeFile(root() + "/Mine/two.vmx",
                              presetFileText({{"A", 1, 100}, {"B", 1, 200}})));
        });
        selectCategory("Mine");
        const QString source = home() + "/Soft.vmx";
        QByteArray text = presetFileText({{"Soft", 1, 300}});
        if (command == "import part") text.chop(text.size() - text.lastIndexOf("</"));
        QVERIFY(writeFile(source, text));
        const int listed = list()->count();
        const auto before = everything();

        if (command == "save") {
            steps = {saveAs("Night")};
        } else if (command.startsWith("import")) {
            steps = {chosen(source)};
        } else if (command == "export") {
            makeCurrent("A");
            steps = {chosen(home() + "/Out")};
        } else {
            makeCurrent("B");
            steps = {answer("Yes")};
        }
        steps.push_back(answer("Ok"));
        FileCommit::setFaults({16, ENOSPC});
        zrqtest::StderrCapture err;
        if (command == "save")
            panel()->doSavePreset();
        else if (command.startsWith("import"))
            panel()->doImportPreset();
        else if (command == "export")
            panel()->doExportPreset();
        else
            panel()->doDeletePreset();
        err.take();
        FileCommit::setFaults({});

        // The save dialog comes back after the box.
        const auto& asked = Prompts::history();
        const PromptRequest& box = asked.at(asked.size() - (command == "save" ? 2 : 1));
        QCOMPARE(box.text, QString(said).replace("{home}", home()).replace("{root}", root()));
        QCOMPARE(box.informative, QString("No space left on device"));
        QCOMPARE(everything(), before);
        QCOMPARE(visibleNames(list()).size(), listed);
    }

    // Applying

    // A click applies the preset: the parameters change, the preview is made once and one
    // history entry is pushed.
    void clickAppliesOnce() {
        openWindow();
        QTest::qWait(150); // the list's signals are connected 100 ms after construction
        PresetItem* item = entry(list(), "Strong Noise");
        QSignalSpy history(w->imageDataObject(), &ZrImageData::historyStatusChange);
        const size_t before = engine->noiseCalls.size();
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {},
                          list()->visualItemRect(item).center());
        QCOMPARE(engine->noiseCalls.size(), before + 1);
        QCOMPARE(history.count(), 1);
        QVERIFY(w->params == item->parameters);
        QCOMPARE(w->slider("MST")->value(), 0.8);
        QCOMPARE(engine->noiseCalls.back().levels.lumaLevel, 0.8f * 0.15f);
    }

    // A relative preset applies the absolute values the current estimate gives it, and the
    // sliders show them.
    void relativePresetAppliesAbsoluteValues() {
        openWindow();
        PresetItem* item = entry(list(), "Auto Relative");
        QCOMPARE(item->parameters.RMD, 1);
        piParam expected;
        ZrImProc::relativeToAbsolute(item->parameters, expected, w->noiseEstimate);
        QVERIFY(w->noiseEstimate.lumaLevel > 0);
        panel()->doPresetClicked(item);
        QCOMPARE(w->params.RMD, 0);
        QVERIFY(w->params == withFiniteValues(expected));
        QVERIFY(w->params.MST > 0 && w->params.MST < 1);
        QCOMPARE(w->slider("MST")->value(), w->params.MST);
    }

    // The shipped relative preset is neutral where a photo's noise is even (its shadow,
    // highlight and colour levels equal its luma level): there its four adjustments read 0.00.
    // Relative 0 is not neutral: it pinned them at -1.00 on every photo.
    void autoRelativeIsNeutralForAnEvenEstimate() {
        openWindow();
        const piParam shipped = entry(list(), "Auto Relative")->parameters;
        QCOMPARE(shipped.RMD, 1);
        const float level = 0.01f;
        const NoiseEstimate even{level, level, level, level, level};
        piParam neutral = piParam::defaults();
        neutral.MST = shipped.MST * (level + 0.0001) / 0.15;
        piParam relative;
        ZrImProc::absoluteToRelative(neutral, relative, even);
        for (auto f : {&piParam::MST, &piParam::ASN, &piParam::AHN, &piParam::NRB, &piParam::NGD})
            QVERIFY(std::abs(shipped.*f - relative.*f) <= 0.001);
        piParam absolute;
        ZrImProc::relativeToAbsolute(shipped, absolute, even);
        for (auto f : {&piParam::ASN, &piParam::AHN, &piParam::NRB, &piParam::NGD})
            QVERIFY(std::abs(absolute.*f) <= 0.005);
    }

    void autoRelativeFollowsEachPhoto_data() {
        QTest::addColumn<QString>("photo");
        QTest::newRow("astronaut") << QString(ZRQ_TEST_DATA_DIR "/astronaut.png");
        QTest::newRow("rocket") << QString(ZRQ_TEST_DATA_DIR "/rocket.jpg");
    }

    // On a real photo every noise level the engine gets is the photo's own estimate times the
    // same factor: strength follows the noise measured in each photo, shadows and highlights
    // and colours included.
    void autoRelativeFollowsEachPhoto() {
        QFETCH(QString, photo);
        engine->passThrough = true;
        openWindow();
        QVERIFY(w->openImage(photo));
        const NoiseEstimate e = w->noiseEstimate;
        panel()->doPresetClicked(entry(list(), "Auto Relative"));
        const NoiseParams got = engine->noiseCalls.back().levels;
        const double factor = got.lumaLevel / (e.lumaLevel + 0.0001);
        QVERIFY(std::abs(factor - 1.5) < 0.01);
        const std::pair<float, float> levels[] = {{got.blueLevel, e.blueLevel},
                                                  {got.redLevel, e.redLevel},
                                                  {got.shadowLevel, e.shadowLevel},
                                                  {got.highlightLevel, e.highlightLevel}};
        for (const auto& [level, estimated] : levels)
            QVERIFY2(std::abs(level - 1.5 * estimated) <= 0.02 * level + 0.0002,
                     qPrintable(QString("%1 for %2").arg(level).arg(estimated)));
        for (const char* key : {"ASN", "AHN", "NRB", "NGD"})
            QVERIFY2(w->paramMap.value(key) > -0.99, key);
    }

    // Presets of format 4.x know no debanding and no black level.
    void presetVersions_data() {
        QTest::addColumn<QByteArray>("version");
        QTest::addColumn<int>("dmd");
        QTest::addColumn<double>("ncb");
        QTest::addColumn<double>("dss");
        QTest::newRow("4.0") << QByteArray("4.0.0") << 0 << 1.0 << 20.0;
        QTest::newRow("4.1") << QByteArray("4.1.0") << 0 << 1.0 << 20.0;
        QTest::newRow("6.0") << QByteArray("6.0.0") << 3 << 2.0 << 30.0;
    }

    void presetVersions() {
        QFETCH(QByteArray, version);
        QFETCH(int, dmd);
        QFETCH(double, ncb);
        QFETCH(double, dss);
        openWindow([&] {
            QVERIFY(writeFile(root() + "/Mine/v.vmx",
                              "<root><BrisoltLabs><BrisoltQuenvar Version=\"" + version +
                                  "\"><V NAME=\"V\"><Parameters Overall_Strength=\"300\" "
                                  "Debanding_Mode=\"3000\" Correct_Black_Level=\"2000\" "
                                  "Banding_Width=\"30000\"/></V></BrisoltQuenvar></BrisoltLabs>"
                                  "</root>"));
        });
        selectCategory("Mine");
        panel()->doPresetClicked(entry(list(), "V"));
        QCOMPARE(w->params.MST, 0.3);
        QCOMPARE(w->params.DMD, dmd);
        QCOMPARE(w->params.NCB, ncb);
        QCOMPARE(w->params.DSS, dss);
    }

    // Return applies the current preset while the panel has the focus; releasing Up or Down
    // in the list highlights and applies the newly current one.
    void keysApply() {
        openWindow();
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        const auto applied = [this](int row) {
            auto* item = dynamic_cast<PresetItem*>(list()->item(row));
            piParam absolute;
            ZrImProc::relativeToAbsolute(item->parameters, absolute, w->noiseEstimate);
            return w->params == withFiniteValues(absolute);
        };
        list()->setCurrentRow(0);
        moveSlider(w->slider("MAG"), 0.9);
        list()->setFocus();
        QTest::keyClick(list(), Qt::Key_Return); // the list's own Return applies nothing
        QVERIFY(!applied(0));
        panel()->setFocus();
        QTest::keyClick(panel(), Qt::Key_Return);
        QVERIFY(applied(0));
        list()->setFocus();
        QTest::keyClick(list(), Qt::Key_Down);
        QCOMPARE(list()->currentRow(), 1);
        QVERIFY(applied(1));
        QCOMPARE(list()->item(1)->background().color(), QColor(150, 150, 150));
        QCOMPARE(panel()->shownInfo(0), list()->item(1)->text());
    }

    // After a photo is loaded the first preset is highlighted and its information shown.
    void firstPresetHighlighted() {
        openWindow();
        QVERIFY(list()->count() > 0);
        auto* first = dynamic_cast<PresetItem*>(list()->item(0));
        QCOMPARE(first->background().color(), QColor(150, 150, 150));
        QCOMPARE(panel()->shownInfo(0), first->NAME);
        QCOMPARE(panel()->shownInfo(5), first->DESCRIPTION);
        QCOMPARE(list()->item(1)->background().color(), QColor(88, 88, 88));
    }

    // Snapshots

    // Each capture stores the strength of its turn (0.1, 0.2, ...); then the moves recall.
    void snapshots_data() {
        QTest::addColumn<int>("captures");
        QTest::addColumn<QString>("moves");
        QTest::addColumn<QVector<double>>("recalled");
        QTest::addColumn<bool>("previousEnabled");
        QTest::addColumn<bool>("nextEnabled");
        QTest::addColumn<QString>("text");
        QTest::newRow("one snapshot, previous recalls it")
            << 1 << "<" << QVector<double>{0.1} << true << false << "Snap-1";
        QTest::newRow("three: previous, previous, next")
            << 3 << "<<>" << QVector<double>{0.2, 0.1, 0.2} << true << true << "Snap-2";
        QTest::newRow("three: back to the first")
            << 3 << "<<" << QVector<double>{0.2, 0.1} << false << true << "Snap-1";
        QTest::newRow("three: back and forward to the last")
            << 3 << "<>" << QVector<double>{0.2, 0.3} << true << false << "Snap-3";
        QTest::newRow("captured only") << 2 << "" << QVector<double>{} << true << false << "Snap-2";
    }

    void snapshots() {
        QFETCH(int, captures);
        QFETCH(QString, moves);
        QFETCH(QVector<double>, recalled);
        QFETCH(bool, previousEnabled);
        QFETCH(bool, nextEnabled);
        QFETCH(QString, text);
        openWindow();
        QVERIFY(!panel()->previousSnapshotButton()->isEnabled());
        QVERIFY(!panel()->nextSnapshotButton()->isEnabled());
        for (int i = 1; i <= captures; ++i) {
            moveSlider(w->slider("MST"), 0.1 * i);
            QTest::keyClick(w.get(), Qt::Key_S);
        }
        QCOMPARE(int(w->snapshots.size()), captures);
        moveSlider(w->slider("MST"), 0.9);
        QSignalSpy history(w->imageDataObject(), &ZrImageData::historyStatusChange);
        QVector<double> seen;
        for (QChar move : moves) {
            (move == '<' ? panel()->previousSnapshotButton() : panel()->nextSnapshotButton())
                ->click();
            seen << w->params.MST;
        }
        QCOMPARE(seen.size(), recalled.size());
        for (int i = 0; i < seen.size(); ++i) QVERIFY(std::abs(seen[i] - recalled[i]) < 1e-9);
        QCOMPARE(history.count(), moves.size());
        QCOMPARE(panel()->previousSnapshotButton()->isEnabled(), previousEnabled);
        QCOMPARE(panel()->nextSnapshotButton()->isEnabled(), nextEnabled);
        QCOMPARE(panel()->captureButton()->text(), text);
    }

    // The 99th capture disables the capture button; S then captures nothing.
    void captureLimit() {
        openWindow();
        for (int i = 0; i < 98; ++i) w->captureSnapshot();
        QVERIFY(panel()->captureButton()->isEnabled());
        QTest::keyClick(w.get(), Qt::Key_S);
        QCOMPARE(int(w->snapshots.size()), 99);
        QVERIFY(!panel()->captureButton()->isEnabled());
        QCOMPARE(panel()->captureButton()->text(), QString("Snap-99"));
        QTest::keyClick(w.get(), Qt::Key_S);
        QCOMPARE(int(w->snapshots.size()), 99);
    }

    void windowKeysWithTheListFocused_data() {
        QTest::addColumn<int>("key");
        QTest::newRow("S captures a snapshot") << int(Qt::Key_S);
        QTest::newRow("L shows luma") << int(Qt::Key_L);
        QTest::newRow("C shows colour") << int(Qt::Key_C);
        QTest::newRow("Z brightens strongly") << int(Qt::Key_Z);
        QTest::newRow("N opens the noise group") << int(Qt::Key_N);
        QTest::newRow("2 shows the original") << int(Qt::Key_2);
        QTest::newRow("+ zooms in") << int(Qt::Key_Plus);
    }

    // After a click on a preset the list has the focus; the window's keys still do what they
    // do anywhere else, and none of them makes another preset current (the list's type-ahead
    // search took them all: S highlighted "Strong Noise", Light Noise's values in effect).
    void windowKeysWithTheListFocused() {
        QFETCH(int, key);
        openWindow();
        PresetItem* light = clickPreset("Light Noise");
        QVERIFY(light);
        QCOMPARE(QApplication::focusWidget(), list());
        checkInEffect(light);
        const bool noiseGroupOpen = w->groupHeader(0)->isChecked();
        typeKey(Qt::Key(key));
        switch (key) {
        case Qt::Key_S:
            QCOMPARE(int(w->snapshots.size()), 1);
            QVERIFY(w->snapshots.front() == light->parameters);
            QCOMPARE(panel()->captureButton()->text(), QString("Snap-1"));
            QVERIFY(panel()->previousSnapshotButton()->isEnabled());
            break;
        case Qt::Key_L:
            QCOMPARE(w->previewChannelId(), 1);
            break;
        case Qt::Key_C:
            QCOMPARE(w->previewChannelId(), 2);
            break;
        case Qt::Key_Z:
            QCOMPARE(w->brightnessId(), 2);
            break;
        case Qt::Key_N:
            QCOMPARE(w->groupHeader(0)->isChecked(), !noiseGroupOpen);
            break;
        case Qt::Key_2:
            QCOMPARE(w->viewMode, 0);
            break;
        case Qt::Key_Plus:
            QCOMPARE(w->zoomText, QString("300%"));
            break;
        }
        QCOMPARE(QApplication::focusWidget(), list());
        checkInEffect(light);
        // Typed names search nothing either.
        for (Qt::Key letter : {Qt::Key_M, Qt::Key_B, Qt::Key_A, Qt::Key_S}) typeKey(letter);
        checkInEffect(light);
    }

    // A click on the photo after a preset: S captures the preset's values; a value box takes
    // the number typed into it and passes the S on, and Return hands the keyboard back to the
    // photo; Ctrl+Shift+P recalls the snapshot.
    void sKeyAfterClickingThePhoto() {
        openWindow();
        PresetItem* light = clickPreset("Light Noise");
        QVERIFY(light);
        ZrImage* photo = w->imageWidget();
        QTest::mouseClick(photo, Qt::LeftButton, {}, photo->rect().center());
        QCOMPARE(w->viewMode, 1);
        typeKey(Qt::Key_S);
        QCOMPARE(int(w->snapshots.size()), 1);
        QVERIFY(w->snapshots.front() == light->parameters);
        QVERIFY(panel()->previousSnapshotButton()->isEnabled());
        checkInEffect(light);
        // The photo took the focus: the list's keys (Up, Down ...) no longer reach it.
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(photo));

        QLineEdit* box = w->slider("MST")->edit();
        QTest::mouseClick(box, Qt::LeftButton);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(box));
        box->selectAll();
        for (Qt::Key k : {Qt::Key_S, Qt::Key_0, Qt::Key_Period, Qt::Key_9}) typeKey(k);
        QCOMPARE(box->text(), QString("0.9"));
        QCOMPARE(int(w->snapshots.size()), 2);
        QVERIFY(w->snapshots.back() == light->parameters);
        typeKey(Qt::Key_Return);
        QCOMPARE(w->params.MST, 0.9);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(photo));

        // A button's shortcut clicks it as an animated click, a moment later.
        typeKey(Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_VERIFY(w->params == light->parameters);
        QCOMPARE(w->slider("MST")->value(), light->parameters.MST);
        QCOMPARE(int(w->snapshots.size()), 2);
    }

    // The list selects a preset only while its values are in effect: a slider, a debanding box,
    // a recalled snapshot, undo and reset leave none selected; the next preset clicked is.
    void presetSelectedOnlyWhileInEffect_data() {
        QTest::addColumn<QString>("change");
        QTest::newRow("slider moved") << "slider";
        QTest::newRow("debanding box ticked") << "debanding";
        QTest::newRow("snapshot recalled") << "snapshot";
        QTest::newRow("undo") << "undo";
        QTest::newRow("reset") << "reset";
    }

    void presetSelectedOnlyWhileInEffect() {
        QFETCH(QString, change);
        openWindow();
        PresetItem* light = clickPreset("Light Noise");
        QVERIFY(light);
        if (change == "snapshot") typeKey(Qt::Key_S);
        PresetItem* medium = clickPreset("Medium Noise");
        QVERIFY(medium);
        checkInEffect(medium);
        if (change == "slider") {
            moveSlider(w->slider("MST"), 0.9);
        } else if (change == "debanding") {
            w->debandingBox(0)->click();
        } else if (change == "snapshot") {
            w->gotoPrevSnap();
            QVERIFY(w->params == light->parameters);
        } else if (change == "undo") {
            w->undoButtonWidget()->click();
            QVERIFY(w->params == light->parameters);
        } else {
            w->resetButtonWidget()->click();
        }
        checkNoneMarked();
        checkInEffect(clickPreset("Strong Noise"));
    }

    void markOnlyByALeftClick_data() {
        QTest::addColumn<QString>("gesture");
        QTest::addColumn<bool>("inEffect"); // a preset in effect before, or none
        for (const char* gesture : {"drag", "right click", "middle click"}) {
            QTest::newRow(qPrintable(QString("%1, a preset in effect").arg(gesture)))
                << gesture << true;
            QTest::newRow(qPrintable(QString("%1, none in effect").arg(gesture)))
                << gesture << false;
        }
    }

    // Only a left click on an entry marks it, by applying it: a press dragged to another
    // entry, a right and a middle click apply nothing and leave the mark on the preset in
    // effect, or on none.
    void markOnlyByALeftClick() {
        QFETCH(QString, gesture);
        QFETCH(bool, inEffect);
        openWindow();
        PresetItem* medium = clickPreset("Medium Noise");
        QVERIFY(medium);
        if (!inEffect) moveSlider(w->slider("MST"), 0.9);
        const piParam before = w->params;
        const size_t previews = engine->noiseCalls.size();
        QWidget* viewport = list()->viewport();
        const QPoint light = list()->visualItemRect(entry(list(), "Light Noise")).center();
        const QPoint strong = list()->visualItemRect(entry(list(), "Strong Noise")).center();
        if (gesture == "drag") {
            QTest::mousePress(viewport, Qt::LeftButton, {}, light);
            QMouseEvent move(QEvent::MouseMove, strong, viewport->mapToGlobal(strong), Qt::NoButton,
                             Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(viewport, &move);
            QTest::mouseRelease(viewport, Qt::LeftButton, {}, strong);
        } else {
            QTest::mouseClick(viewport,
                              gesture == "right click" ? Qt::RightButton : Qt::MiddleButton, {},
                              strong);
        }
        QVERIFY(w->params == before);
        QCOMPARE(engine->noiseCalls.size(), previews);
        if (inEffect)
            checkInEffect(medium);
        else
            checkNoneMarked();
        checkInEffect(clickPreset("Strong Noise"));
    }

    void newPhotoAfterAPreset_data() {
        QTest::addColumn<QString>("preset");
        QTest::addColumn<bool>("marked");
        QTest::newRow("relative, its values made from the last photo") << "Auto Relative" << false;
        QTest::newRow("absolute, its values its own") << "Medium Noise" << true;
    }

    // A new photo keeps the values in effect. A relative preset's values were made from the
    // last photo's noise, so its mark goes; an absolute preset's stays.
    void newPhotoAfterAPreset() {
        QFETCH(QString, preset);
        QFETCH(bool, marked);
        openWindow();
        PresetItem* item = clickPreset(preset);
        QVERIFY(item);
        const piParam applied = w->params;
        engine->estimates = {NoiseParams{0.05f, 0.06f, 0.07f, 0.04f, 0.03f, 0.3f}};
        QVERIFY(w->openImage(zrqtest::writeTestPhoto("other.png", 80, 60)));
        QVERIFY(w->params == applied);
        if (marked) {
            checkInEffect(item);
            return;
        }
        checkNoneMarked();
        // Applied on this photo, the preset gives other values, and is marked again.
        QCOMPARE(clickPreset(preset), item);
        QVERIFY(!(w->params == applied));
        QCOMPARE(list()->currentItem(), static_cast<QListWidgetItem*>(item));
        QVERIFY(list()->selectedItems() == QList<QListWidgetItem*>{item});
    }

    void listMovesApply_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("applied");
        QTest::newRow("Home") << int(Qt::Key_Home) << "Auto Relative";
        QTest::newRow("End") << int(Qt::Key_End) << "Strong Noise";
        QTest::newRow("Page Up") << int(Qt::Key_PageUp) << "Auto Relative";
        QTest::newRow("Page Down") << int(Qt::Key_PageDown) << "Strong Noise";
    }

    // Every key that moves the list's current entry applies it when released, as Up and Down
    // do: the highlighted preset is the one in effect.
    void listMovesApply() {
        QFETCH(int, key);
        QFETCH(QString, applied);
        openWindow();
        QVERIFY(clickPreset("Light Noise"));
        typeKey(Qt::Key(key));
        PresetItem* item = entry(list(), applied);
        QCOMPARE(list()->currentItem(), item);
        piParam absolute;
        ZrImProc::relativeToAbsolute(item->parameters, absolute, w->noiseEstimate);
        QVERIFY(w->params == withFiniteValues(absolute));
        QCOMPARE(item->background().color(), QColor(150, 150, 150));
        QCOMPARE(panel()->shownInfo(0), applied);
    }

    // Presets copied in once a build

    // A first start copies the installed presets and the previous version's into the built-in
    // category and stores the stamp; the next start copies nothing.
    void migrationOnce() {
        const QString previous = zrqtest::environment().root() + "/opt/quenvar5/";
        QVERIFY(writeFile(previous + "Presets/Old.vmx", presetFileText({{"Old Look", 1, 400}})));
        QVERIFY(writeFile(zrqtest::environment().root() +
                              "/etc-xdg/Brisolt Labs/Brisolt Quenvar 5.conf",
                          "[InstallPath]\n.=" + previous.toUtf8() + "\n"));
        openWindow();
        QCOMPARE(QSettings().value("BUILD_TIMESTAMP").toString(),
                 QString::fromLatin1(buildStamp()));
        const QString builtIn = root() + "/" + kBuiltIn;
        QStringList installed =
            QDir(QCoreApplication::applicationDirPath() + "/Presets/" + kBuiltIn)
                .entryList({"*.vmx"}, QDir::Files);
        QVERIFY(!installed.isEmpty());
        for (const QString& f : installed)
            QVERIFY2(QFileInfo::exists(builtIn + "/" + f), qPrintable(f));
        QVERIFY(QFileInfo::exists(builtIn + "/Old.vmx"));
        QVERIFY(entry(list(), "Old Look"));
        w.reset();

        QVERIFY(QFile::remove(builtIn + "/Old.vmx"));
        QVERIFY(QFile::remove(builtIn + "/" + installed.front()));
        openWindow();
        QVERIFY(!QFileInfo::exists(builtIn + "/Old.vmx"));
        QVERIFY(!QFileInfo::exists(builtIn + "/" + installed.front()));
        QVERIFY(Prompts::history().isEmpty());
    }

    // A first start on a full disk says that the presets could not be copied, and why; the
    // stamp is not stored, so the next start, with room again, copies them.
    void firstStartOnAFullDisk() {
        const QString appData = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        QVERIFY(appData.startsWith(dataHome() + "/Brisolt Labs/"));
        std::optional<zrqtest::SmallDisk> disk;
        disk.emplace("data/Brisolt Labs");
        ZRQ_REQUIRE_SMALL_DISK(*disk);
        QVERIFY(QDir().mkpath(appData + "/Presets"));
        QVERIFY(disk->fillLeaving(0));
        openWindow();
        QCOMPARE(Prompts::history().size(), 1);
        const PromptRequest& box = Prompts::history().front();
        QCOMPARE(box.text, "<h3>Copy Presets Failed</h3><p>The presets that come with the program "
                           "could not all be copied into " +
                               appData + "/Presets. The next start tries again.");
        QVERIFY2(box.informative.startsWith(QString(kBuiltIn) + "/") &&
                     box.informative.contains(".vmx: No space left on device"),
                 qPrintable(box.informative));
        QVERIFY(!QSettings().contains("BUILD_TIMESTAMP"));
        w.reset();

        disk.reset();
        Prompts::clearHistory();
        openWindow();
        QVERIFY(Prompts::history().isEmpty());
        QCOMPARE(QSettings().value("BUILD_TIMESTAMP").toString(),
                 QString::fromLatin1(buildStamp()));
        QCOMPARE(panel()->currentCategory(), QString(kBuiltIn));
        QVERIFY(list()->count() > 0);
    }

    // A presets folder that cannot be made: the program says why and runs on without presets;
    // the stamp is not stored, so the next start tries again.
    void presetsFolderCannotBeMade() {
        const QString appData = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        QVERIFY(appData.startsWith(dataHome()));
        QVERIFY(writeFile(QFileInfo(appData).absolutePath(), "a file where a folder should be"));
        openWindow();
        QCOMPARE(Prompts::history().size(), 1);
        QCOMPARE(Prompts::history().front().text, QString("Cannot create local app data folder!"));
        QVERIFY(Prompts::history().front().informative.contains(appData + "/Presets"));
        QVERIFY(!QSettings().contains("BUILD_TIMESTAMP"));
        QVERIFY(w->imageDataObject());
        QVERIFY(panel()->categoryNames().isEmpty());
        QCOMPARE(list()->count(), 0);
    }

    // The save-preset dialog

    // The name takes a letter first, then letters, digits, "_", " " and "-", at most 30.
    void dialogNameField_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("kept");
        QTest::newRow("plain") << "My Preset-2_b"
                               << "My Preset-2_b";
        QTest::newRow("digit first") << "1abc"
                                     << "abc";
        QTest::newRow("punctuation") << "a.b/c!"
                                     << "abc";
        QTest::newRow("31 letters") << QString(31, 'a') << QString(30, 'a');
    }

    void dialogNameField() {
        QFETCH(QString, typed);
        QFETCH(QString, kept);
        ZrSavePresetDialog d(nullptr);
        auto* name = d.findChild<QLineEdit*>("nameEdit");
        QTest::keyClicks(name, typed);
        QCOMPARE(name->text(), kept);
    }

    void dialogLayout() {
        openWindow([&] { makeCategory("Beta"); });
        ZrSavePresetDialog d(panel());
        QCOMPARE(d.windowTitle(), QString("Save Preset"));
        QVERIFY(!(d.windowFlags() & Qt::WindowCloseButtonHint));
        QVERIFY(d.isModal());
        QVERIFY(!d.parentWidget());
        auto* categories = d.findChild<QComboBox*>("categoryCombo");
        QStringList items;
        for (int i = 0; i < categories->count(); ++i) items << categories->itemText(i);
        QCOMPARE(items, QStringList({"Beta", kBuiltIn, "New Category"}));
        QCOMPARE(d.findChild<QComboBox*>("isoCombo")->count(), 9);
        QCOMPARE(d.findChild<QComboBox*>("imageTypeCombo")->itemText(2), QString("JPEG-Normal"));
        QVERIFY(d.findChild<QRadioButton*>("relativeButton")->isChecked());
    }

    // OK refuses an empty name or category; choosing "New Category" or "Other, please specify"
    // empties the field for typing.
    void dialogChecks_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("chooseNewCategory");
        QTest::addColumn<bool>("absolute");
        QTest::addColumn<QString>("said");
        QTest::addColumn<int>("relativeFlag");
        QTest::newRow("empty name")
            << "" << false << false << "<p>The preset name is empty. Please enter a preset name."
            << -1;
        QTest::newRow("new category left empty")
            << "Night" << true << false
            << "<p>The Category field cannot be empty. Please enter a category for the preset."
            << -1;
        QTest::newRow("relative by default") << "Night" << false << false << "" << 1;
        QTest::newRow("absolute") << "Night" << false << true << "" << 0;
    }

    void dialogChecks() {
        QFETCH(QString, name);
        QFETCH(bool, chooseNewCategory);
        QFETCH(bool, absolute);
        QFETCH(QString, said);
        QFETCH(int, relativeFlag);
        ZrSavePresetDialog d(nullptr);
        d.setCategoryText("Mine");
        d.findChild<QLineEdit*>("nameEdit")->setText(name);
        auto* categories = d.findChild<QComboBox*>("categoryCombo");
        if (chooseNewCategory) {
            categories->setCurrentIndex(categories->count() - 1);
            emit categories->textActivated(categories->currentText());
            QCOMPARE(categories->currentText(), QString());
        }
        auto* iso = d.findChild<QComboBox*>("isoCombo");
        iso->setCurrentIndex(iso->count() - 1);
        emit iso->activated(iso->count() - 1);
        auto* type = d.findChild<QComboBox*>("imageTypeCombo");
        type->setCurrentIndex(type->count() - 1);
        emit type->activated(type->count() - 1);
        if (absolute) d.findChild<QRadioButton*>("absoluteButton")->setChecked(true);
        d.okClicked();
        QCOMPARE(d.result(), said.isEmpty() ? int(QDialog::Accepted) : int(QDialog::Rejected));
        QCOMPARE(promptTexts(), said.isEmpty() ? QStringList() : QStringList{said});
        if (relativeFlag < 0) return;
        QCOMPARE(d.relativeFlag(), relativeFlag);
        QCOMPARE(d.category(), QString("Mine"));
        QCOMPARE(d.iso(), QString());
        QCOMPARE(d.imageType(), QString());
    }

    // The entry takes the author simplified and the description with its line breaks.
    void fillFromDialog() {
        ZrSavePresetDialog d(nullptr);
        d.setCategoryText("Mine");
        d.findChild<QLineEdit*>("nameEdit")->setText("Night");
        d.findChild<QLineEdit*>("authorEdit")->setText("  Ann  \t Lee ");
        d.findChild<QLineEdit*>("cameraEdit")->setText("Cam");
        d.findChild<QComboBox*>("isoCombo")->setEditText("1600");
        d.findChild<QComboBox*>("imageTypeCombo")->setEditText("sRAW");
        d.findChild<QTextEdit*>("descriptionEdit")->setPlainText("a\n b ");
        QVERIFY(d.takeValues());
        PresetItem item;
        item.WEBURL = "kept";
        item.fillFromSaveDialog(d);
        QCOMPARE(item.AUTHOR, QString("Ann Lee"));
        QCOMPARE(item.AuthorID, QString());
        QCOMPARE(item.DESCRIPTION, QString("a\n b "));
        QCOMPARE(item.CAMERA, QString("Cam"));
        QCOMPARE(item.ISO, QString("1600"));
        QCOMPARE(item.IMAGETYPE, QString("sRAW"));
        QCOMPARE(item.GoodFor, QString("sRAW"));
        QCOMPARE(item.relativeFlag, 1);
        QCOMPARE(item.WEBURL, QString("kept"));
    }
};

ZRQ_TEST_MAIN(PresetsTest)
#include "presets_test.moc"
