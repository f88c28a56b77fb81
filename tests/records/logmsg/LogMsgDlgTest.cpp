// The Modbus message page: the 27-line rule, pause and resume, and the export.
#include "LogMsgDlg.h"
#include "AppPaths.h"
#include "DesktopExport.h"
#include "DialogTestHelpers.h"
#include "GbkText.h"
#include "Prompt.h"
#include "Skin.h"

#include <QDir>
#include <QListWidget>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>

#include <ctime>

namespace {

// The ids that ClickItem and IsItemEnabled take for the three buttons; clicking kPause stops
// recording and kRecord starts it again, as CheckButtons verifies.
constexpr int kRecord = 1057, kPause = 1058, kExport = 3;

// Reads the list widget's item texts top to bottom, the form every line-count check compares.
QStringList Lines(const CLogMsgDlg& page) {
    QStringList lines;
    for (int i = 0; i < page.List()->count(); ++i) {
        lines << page.List()->item(i)->text();
    }
    return lines;
}

// Adds "line from" through "line to" inclusive, so AddLines(page, 16, 16) adds one line and from
// greater than to adds none.
void AddLines(CLogMsgDlg& page, int from, int to) {
    for (int i = from; i <= to; ++i) {
        page.AddLogLine("line " + std::to_string(i));
    }
}

} // namespace

// Qt Test runs each private slot as a test, with init before and cleanup after each, and
// initTestCase once before all of them.
class LogMsgDlgTest : public QObject {
    Q_OBJECT

    std::vector<std::string> m_opened;

    // Record and Pause are always opposite, and Export follows Record, so export is only offered
    // while paused.
    void CheckButtons(const CLogMsgDlg& page, bool recording) {
        QCOMPARE(page.IsRecording(), recording);
        QCOMPARE(page.IsItemEnabled(kRecord), !recording);
        QCOMPARE(page.IsItemEnabled(kPause), recording);
        QCOMPARE(page.IsItemEnabled(kExport), !recording);
    }

  private slots:
    // Replaces the desktop opener for the whole run with one that only records paths, so an export
    // opens nothing and the tests can check what it would have opened.
    void initTestCase() {
        SetDesktopOpener([this](const std::string& path) { m_opened.push_back(path); });
    }
    void init() { m_opened.clear(); }
    // Drops any skin a skinned row loaded, so later tests see the unskinned list.
    void cleanup() { qApp->setStyleSheet(QString()); }

    void listKeepsAtMost27Lines_data() {
        QTest::addColumn<int>("added");
        QTest::addColumn<int>("shown");
        QTest::addColumn<QString>("first");
        QTest::newRow("27") << 27 << 27 << "line 1";
        QTest::newRow("28") << 28 << 1 << "line 28";
        QTest::newRow("54") << 54 << 27 << "line 28";
        QTest::newRow("55") << 55 << 1 << "line 55";
    }
    void listKeepsAtMost27Lines() {
        QFETCH(int, added);
        QFETCH(int, shown);
        QFETCH(QString, first);
        const AppPaths paths;
        CLogMsgDlg page(paths);
        page.Create(nullptr);
        AddLines(page, 1, added);
        const QStringList lines = Lines(page);
        QCOMPARE(lines.size(), shown);
        QCOMPARE(lines.first(), first);
        QCOMPARE(lines.last(), QString("line %1").arg(added)); // unchanged, in arrival order
    }

    // 27 lines of the longest kind (a 49-byte reply) show whole in the list's height,
    // without and with the skin.
    void all27LinesAreVisibleWithoutScrolling_data() { AddSkinnedRows(); }
    // Alternates the request line with the longest reply, "Rx(稳态数据): " followed by 49 "DB "
    // groups, so every other line is as wide as a line gets.
    void all27LinesAreVisibleWithoutScrolling() {
        QFETCH(bool, skinned);
        if (skinned) {
            QVERIFY(LoadSkin(SkinFile()));
        }
        const AppPaths paths;
        CLogMsgDlg page(paths);
        page.ShowModeless();
        std::string reply = "Rx(稳态数据): ";
        for (int i = 0; i < 49; ++i) {
            reply += "DB ";
        }
        for (int i = 0; i < CLogMsgDlg::kMaxLines; ++i) {
            page.AddLogLine(i % 2 ? reply : "Tx(稳态数据): 01 03 00 00 00 16 C4 04 ");
        }
        QCoreApplication::processEvents(); // the view lays out its items and scroll bars
        QListWidget* list = page.List();
        Screenshot(&page, skinned ? "log-page-27-skinned" : "log-page-27");
        QCOMPARE(list->count(), 27);
        const QRect last = list->visualItemRect(list->item(26));
        // A row may be at most one pixel shorter than the font, so lines cannot fit merely by
        // being squeezed.
        QVERIFY(last.height() >= list->fontMetrics().height() - 1);
        QVERIFY2(last.bottom() < list->viewport()->height(),
                 qPrintable(QString("%1 >= %2").arg(last.bottom()).arg(list->viewport()->height())));
        // A vertical maximum of zero means there is nothing to scroll; the horizontal check means
        // no line is cut off at the side.
        QCOMPARE(list->verticalScrollBar()->maximum(), 0);
        QVERIFY(!list->horizontalScrollBar()->isVisible());
    }

    void pauseDropsLinesAndResumeDoesNotBringThemBack() {
        const AppPaths paths;
        CLogMsgDlg page(paths);
        page.Create(nullptr);
        CheckButtons(page, true);
        AddLines(page, 1, 10);
        page.ClickItem(kPause);
        CheckButtons(page, false);
        AddLines(page, 11, 15);
        QCOMPARE(Lines(page).size(), 10);
        page.ClickItem(kRecord);
        CheckButtons(page, true);
        AddLines(page, 16, 16);
        QCOMPARE(Lines(page).size(), 11);
        QCOMPARE(Lines(page).last(), QString("line 16"));
    }

    void exportWritesTheShownLinesAsGbkAndOpensThem() {
        QTemporaryDir desktop;
        AppPaths paths;
        paths.DesktopDir = desktop.path().toStdString();
        CLogMsgDlg page(paths);
        page.Create(nullptr);
        page.AddLogLine("Tx(稳态数据): 01 03 00 00 00 16 C4 04 ");
        page.AddLogLine("Rx(稳态数据): None Modbus Reply!");
        // Export is disabled while recording, so this click writes no file and opens nothing.
        page.ClickItem(kExport); // disabled while recording
        QVERIFY(m_opened.empty());
        page.ClickItem(kPause);
        page.ClickItem(kExport);

        // The filter matches only files named like an export, so the count of 1 shows that exactly
        // one file was written.
        const QStringList files = QDir(desktop.path()).entryList({"串口通信记录*.txt"}, QDir::Files);
        QCOMPARE(files.size(), 1);
        QVERIFY(QRegularExpression("^串口通信记录\\d{4}年\\d\\d月\\d\\d日\\d\\d时\\d\\d分\\d\\d秒\\.txt$")
                    .match(files[0])
                    .hasMatch());
        const QString path = desktop.filePath(files[0]);
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The expected bytes are each shown line followed by CRLF, converted from UTF-8 to GBK.
        const std::string expected = Utf8ToGbk("Tx(稳态数据): 01 03 00 00 00 16 C4 04 \r\n"
                                               "Rx(稳态数据): None Modbus Reply!\r\n");
        QCOMPARE(file.readAll().toStdString(), expected);
        QCOMPARE(m_opened, std::vector<std::string>{path.toStdString()});

        // An empty list gives an empty file, opened all the same; a new one, never the first again.
        page.List()->clear();
        page.ClickItem(kExport);
        QCOMPARE(m_opened.size(), std::size_t{2});
        QVERIFY(m_opened[1] != m_opened[0]);
        QCOMPARE(QFileInfo(QString::fromStdString(m_opened[1])).size(), 0);
        QCOMPARE(QFileInfo(path).size(), static_cast<qint64>(expected.size()));
    }

    // A link planted at the name an export asks for (this second's or the next) is never
    // written through: the export takes a numbered name beside it.
    void exportNeverWritesThroughAPlantedLink() {
        // The link's target holds "keep", so any write through the link would show up as changed
        // contents at the end.
        QTemporaryDir desktop;
        AppPaths paths;
        paths.DesktopDir = desktop.path().toStdString();
        const QString victim = desktop.filePath("victim");
        QFile v(victim);
        QVERIFY(v.open(QIODevice::WriteOnly));
        v.write("keep");
        v.close();
        // Links are planted for both this second and the next, because the clock may tick before
        // the export takes its stamp.
        const std::time_t now = std::time(nullptr);
        for (std::time_t t : {now, now + 1}) {
            const QString name = QString::fromStdString("串口通信记录" + DesktopFileStamp(t) + ".txt");
            QVERIFY(QFile::link(victim, desktop.filePath(name)));
        }
        CLogMsgDlg page(paths);
        page.Create(nullptr);
        page.AddLogLine("line");
        page.ClickItem(kPause);
        page.ClickItem(kExport);
        QCOMPARE(m_opened.size(), std::size_t{1});
        QVERIFY2(QString::fromStdString(m_opened[0]).endsWith("秒(2).txt"), m_opened[0].c_str());
        // Six bytes are "line" in GBK, which is four ASCII bytes, plus CRLF.
        QCOMPARE(QFileInfo(QString::fromStdString(m_opened[0])).size(), 6);
        QVERIFY(v.open(QIODevice::ReadOnly));
        QCOMPARE(v.readAll(), QByteArray("keep"));
    }

    // The desktop directory does not exist, so creating the file fails; the page shows one prompt
    // naming the path and the system error, and it calls no opener.
    void failedExportSaysWhyAndOpensNothing() {
        PromptRecorder prompts;
        AppPaths paths;
        paths.DesktopDir = "/nonexistent/Desktop";
        CLogMsgDlg page(paths);
        page.Create(nullptr);
        page.AddLogLine("x");
        page.ClickItem(kPause);
        page.ClickItem(kExport);
        QVERIFY(m_opened.empty());
        QCOMPARE(prompts.entries.size(), std::size_t{1});
        const QString text = QString::fromStdString(prompts.Last());
        QVERIFY2(text.contains("/nonexistent/Desktop/串口通信记录"), qPrintable(text));
        QVERIFY2(text.contains("No such file or directory"), qPrintable(text));
    }
};

// QTEST_MAIN supplies main, which creates the application that the widgets need; the moc include
// is needed because this Q_OBJECT class is declared in a .cpp file.
QTEST_MAIN(LogMsgDlgTest)
#include "LogMsgDlgTest.moc"
