// The long-term recording page on a fresh copy of the delivered "DataRecord.mdb": the list
// block rule, start and stop, clear, reduced refresh and the export of one sensor's series.
#include "AppPaths.h"
#include "Database.h"
#include "DatabaseLogDlg.h"
#include "DatabaseLogDlgIds.h"
#include "DesktopExport.h"
#include "DialogTestHelpers.h"
#include "DxAlarmStatic.h"
#include "MqttSettings.h"
#include "Prompt.h"
#include "PublishSetDlg.h"
#include "PublishSetDlgIds.h"
#include "SetExpDlg.h"
#include "SetExpDlgIds.h"
#include "Skin.h"

#include <QApplication>
#include <QCheckBox>
#include <QDeadlineTimer>
#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <sqlite3.h>

#include <atomic>
#include <fstream>
#include <sys/stat.h>
#include <thread>

namespace {

// Insert stamps row i at kT0 + i seconds with i % 1000 milliseconds. For example, row 20 becomes
// 14:05:29.020, which is the time cell checked in the 21-row case.
constexpr int32_t kT0 = 1741327509; // 2025-03-07 14:05:09 in Asia/Shanghai

using Samples = std::array<TrendSample, kRecordSensors>;

// Sensor n, channel c of row i: i + n * 10 + c / 10.
Samples Row(int i) {
    // Every sensor's every channel is set below, so no field of the array is left at its default.
    Samples s;
    for (int n = 0; n < kRecordSensors; ++n) {
        for (int c = 0; c < kTrendChannels; ++c) {
            // The value is the row plus ten per 1-based sensor plus a tenth per channel. For row
            // 20, the first sensor's channel 0 gives 20 + 10 + 0 = 30.0 and channel 1 gives 30.1,
            // shown as "30.10". The sixth sensor's channel 9 gives 20 + 60 + 0.9 = 80.9, the value
            // expected in column 61.
            s[static_cast<std::size_t>(n)].SetValue(c, static_cast<float>(i + (n + 1) * 10 + c / 10.0));
        }
    }
    return s;
}

// A cell that never got an item reads as an empty string, so blank rows of a block compare without
// null checks.
QString CellText(QTableWidget* t, int r, int c) {
    const QTableWidgetItem* item = t->item(r, c);
    return item ? item->text() : QString();
}

} // namespace

// Each test runs on its own temporary directory, a fresh copy of the database, a new recorder,
// page and station made by init, and all of them torn down by cleanup. Tests drive the page by
// clicks, feed rows through Record or Insert, and call Settle so the recorder's work and notices
// reach the page before anything is compared.
class RecordsUiTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_tmp; // a fresh desktop and database for every test
    // These are the paths handed to the desktop opener, collected instead of opened. Export tests
    // check how many there are and where they point.
    std::vector<std::string> m_opened;
    // The page and station are built on *m_rec, so cleanup resets the page before the recorder.
    std::unique_ptr<Recorder> m_rec; // the window's, as the page reads and records through it
    // This is the database copy inside the temporary directory. The lock and missing-file tests
    // open or rename it directly.
    std::string m_dbPath;
    // init points DesktopDir at the temporary directory for each test. Single tests redirect
    // DesktopDir or AppDir for their own cases.
    AppPaths m_paths;
    std::unique_ptr<CDatabaseLogDlg> m_page;
    // What the station does with the page's switch and the record tick's rows.
    std::unique_ptr<LongTermRecording> m_station;

    CDatabaseLogDlg& Page() { return *m_page; }
    // The table is fetched from the current page each time, because a test may replace the page
    // with MakePage.
    QTableWidget* List() { return m_page->List(); }
    // A recorder as the window makes it: its notices reach the page on this thread.
    bool OpenRecorder() {
        // This replaces any earlier recorder; the page made by MakePage must be built on the new
        // one.
        m_rec = std::make_unique<Recorder>(RecorderOptions{0, 10, 50});
        // Errors are dropped here. Tests observe failures through the page's notes, prompts and
        // Open's result instead.
        m_rec->SetErrorLog([](const std::string&) {});
        // The notice is captured by value and queued to this object. TakeNotice therefore runs
        // only while events are processed, in Settle or a QTRY wait. The m_page check drops
        // notices that arrive after the page is gone, for example in cleanup or after a test
        // resets the page.
        m_rec->SetNoticeSink([this](const RecorderNotice& n) {
            QMetaObject::invokeMethod(
                this,
                [this, n] {
                    if (m_page) {
                        m_page->TakeNotice(n);
                    }
                },
                Qt::QueuedConnection);
        });
        // This returns false when the file cannot be opened, as in the start-refused test after
        // the database is renamed away.
        return m_rec->Open(m_dbPath);
    }
    // Lets the recorder do what was asked and the page take what came back. With `drain`, first
    // until no row waits: on a loaded machine the page's own summary check may hold the file a
    // moment, and the rows are written once it lets go.
    void Settle(bool drain = true) {
        // The bound keeps a row that can never be written from hanging the test for more than 20
        // s.
        QDeadlineTimer bound(20000);
        // Flushing, then processing events, then sleeping lets the recorder retry while the page's
        // notices are delivered between attempts.
        while (drain && m_rec->Counts().waitingRows > 0 && !bound.hasExpired()) {
            m_rec->Flush(20000);
            QCoreApplication::processEvents();
            QThread::msleep(5);
        }
        // These rounds run even without drain, so queued notices reach the page. With drain false,
        // as in the locked test, waiting rows are left waiting.
        for (int i = 0; i < 3; ++i) {
            m_rec->Flush(20000);
            QCoreApplication::processEvents();
        }
    }
    // A page as the window makes it: its switch turns the station's recording on and off.
    void MakePage() {
        // Assigning here destroys any earlier page. The skinned test relies on this to rebuild the
        // page after the skin is loaded.
        m_page = std::make_unique<CDatabaseLogDlg>(*m_rec, m_paths);
        m_station = std::make_unique<LongTermRecording>(*m_rec);
        // The lambda has this as its context, so the connection ends with the test object. The
        // page's switch maps directly to Start or Stop on the station.
        connect(m_page.get(), &CDatabaseLogDlg::recordingSwitched, this,
                [this](bool on) { on ? m_station->Start() : m_station->Stop(); });
        m_page->ShowModeless();
        // Settling right after showing lets the page's first reads finish before the test clicks
        // anything.
        Settle();
    }
    // A record tick: the station records the row while on and tells the page.
    void Record(int32_t t, uint16_t ms, const Samples& samples) {
        // While the station is stopped the row is dropped and the page hears nothing. This is why
        // rows inserted before Start or after Stop leave the count unchanged.
        if (m_station->Recording()) {
            m_station->InsertRecord(t, ms, samples);
            // The page is given the station's running total, not the row itself, and it refreshes
            // its list from the database.
            m_page->RowRecorded(m_station->InsertCount());
        }
    }
    // Rows first to first + rows - 1 are recorded. For example, Insert(1, 5) records time kT0 + 5
    // with 5 ms, shown as "14:05:14.005".
    void Insert(int rows, int first = 0, bool drain = true) {
        for (int i = first; i < first + rows; ++i) {
            Record(kT0 + i, static_cast<uint16_t>(i % 1000), Row(i));
        }
        Settle(drain);
    }

  private slots:
    void init() {
        m_tmp = std::make_unique<QTemporaryDir>();
        const QString db = m_tmp->filePath("DataRecord.mdb");
        QVERIFY(QFile::copy(QString::fromLocal8Bit(qgetenv("KORVANE_RECORD_DB")), db));
        // Owner read/write is set so the recorder can write to the copy whatever mode the source
        // file had.
        QFile::setPermissions(db, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        m_dbPath = db.toStdString();
        QVERIFY(OpenRecorder());
        m_paths.DesktopDir = m_tmp->path().toStdString();
        m_opened.clear();
        // The opener is replaced for every test, so nothing is really opened on the desktop.
        SetDesktopOpener([this](const std::string& path) { m_opened.push_back(path); });
        MakePage();
    }
    // The recorder finishes its work first, then the page and recorder are destroyed. The
    // temporary directory goes last, because the database and exports live in it.
    void cleanup() {
        m_rec->Finish();
        m_page.reset();
        m_rec.reset();
        // This clears the application style sheet that the skinned case may have loaded, so later
        // tests start unskinned.
        qApp->setStyleSheet(QString());
        SetDesktopOpener(nullptr);
        m_tmp.reset();
    }

    void columnsAndTitles() {
        // There are 62 columns: record number, timestamp, then the sensor channels ending with
        // "[6]Z位移".
        QCOMPARE(List()->columnCount(), 62);
        QCOMPARE(List()->horizontalHeaderItem(0)->text(), QString("记录编号"));
        QCOMPARE(List()->horizontalHeaderItem(1)->text(), QString("数据时间戳"));
        QCOMPARE(List()->horizontalHeaderItem(2)->text(), QString("[1]T温度"));
        QCOMPARE(List()->horizontalHeaderItem(61)->text(), QString("[6]Z位移"));
        QCOMPARE(List()->columnWidth(1), 160);
    }

    // The list shows the current block of 22 records. With 1 to 21 rows, 22 list rows exist and
    // only the first rows are filled. When exactly 22 are recorded, the block is full and the list
    // shows 22 blank rows with " " as the first number. The 23rd record starts a new block that
    // begins at record 23.
    void listShowsTheCurrentBlock_data() {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("listRows");
        QTest::addColumn<int>("filled");
        QTest::addColumn<QString>("firstNumber");
        QTest::newRow("0") << 0 << 0 << 0 << QString();
        QTest::newRow("1") << 1 << 22 << 1 << QString("1");
        QTest::newRow("21") << 21 << 22 << 21 << QString("1");
        QTest::newRow("22") << 22 << 22 << 0 << QString(" ");
        QTest::newRow("23") << 23 << 22 << 1 << QString("23");
    }
    void listShowsTheCurrentBlock() {
        QFETCH(int, rows);
        QFETCH(int, listRows);
        QFETCH(int, filled);
        QFETCH(QString, firstNumber);
        // Recording must be started first, otherwise Record drops every row.
        Page().ClickItem(DatabaseLogDlgIds::IDC_START);
        Insert(rows);
        QCOMPARE(List()->rowCount(), listRows);
        // The count and both times read "-" while nothing has been recorded.
        QCOMPARE(Page().GetDlgItemText(DatabaseLogDlgIds::IDC_COUNT),
                 rows ? QString::number(rows) : QString("-"));
        QCOMPARE(Page().GetDlgItemText(DatabaseLogDlgIds::IDC_FIRST_TIME),
                 rows ? QString("2025-03-07 14:05:09") : QString("-"));
        QCOMPARE(Page().GetDlgItemText(DatabaseLogDlgIds::IDC_LAST_TIME),
                 rows ? QString::fromStdString(FormatRecordTime(kT0 + rows - 1)) : QString("-"));
        if (rows == 0) {
            return;
        }
        QCOMPARE(CellText(List(), 0, 0), firstNumber);
        for (int r = 0; r < listRows; ++r) {
            // A list row counts as filled exactly when its timestamp cell has text.
            QCOMPARE(!CellText(List(), r, 1).isEmpty(), r < filled);
        }
        // Cell contents are checked only in the 21-row case, on the last filled row.
        if (rows == 21) {
            Screenshot(&Page(), "recording-page-21");
            QCOMPARE(CellText(List(), 20, 0), QString("21"));
            QCOMPARE(CellText(List(), 20, 1), QString("2025-03-07 14:05:29.020"));
            QCOMPARE(CellText(List(), 20, 2), QString("30.0"));  // [1]T温度 of row 20
            QCOMPARE(CellText(List(), 20, 3), QString("30.10")); // [1]X加速度
            QCOMPARE(CellText(List(), 20, 61), QString("80.9")); // [6]Z位移
        }
    }

    // The block of 22 rows, beside the column heads and the horizontal scroll bar of the
    // 62 columns, shows whole without a vertical scroll bar.
    void all22RowsAreVisibleWithoutScrolling_data() { AddSkinnedRows(); }
    void all22RowsAreVisibleWithoutScrolling() {
        QFETCH(bool, skinned);
        // The page made by init predates the skin, so a new one is built after LoadSkin.
        if (skinned) { // as the program runs: the skin is in place before the pages exist
            QVERIFY(LoadSkin(SkinFile()));
            MakePage();
        }
        Page().ClickItem(DatabaseLogDlgIds::IDC_START);
        Insert(21);
        // The view's scroll bars are laid out only once events have run.
        QCoreApplication::processEvents(); // the view lays out its scroll bars
        QTableWidget* list = List();
        QCOMPARE(list->rowCount(), 22);
        QVERIFY(list->horizontalScrollBar()->isVisible());
        // This guards against fitting 22 rows by shrinking them below one line of text.
        QVERIFY(list->rowHeight(21) >= list->fontMetrics().height());
        // The bottom pixel of the last row must fall inside the viewport, next to the header and
        // horizontal scroll bar.
        const int bottom = list->rowViewportPosition(21) + list->rowHeight(21);
        QVERIFY2(bottom <= list->viewport()->height(),
                 qPrintable(QString("%1 > %2").arg(bottom).arg(list->viewport()->height())));
        // A maximum of 0 means the vertical scroll bar has nothing to scroll.
        QCOMPARE(list->verticalScrollBar()->maximum(), 0);
        Screenshot(&Page(), skinned ? "recording-page-22-skinned" : "recording-page-22");
    }

    void startAndStopSetTheButtonsAndTheSwitch() {
        auto* indicator = qobject_cast<CDxAlarmStatic*>(Page().GetDlgItem(DatabaseLogDlgIds::IDC_INDICATOR));
        QVERIFY(indicator);
        // The order is start, stop, export, clear.
        auto state = [&] {
            return QList<bool>{Page().IsItemEnabled(DatabaseLogDlgIds::IDC_START),
                               Page().IsItemEnabled(DatabaseLogDlgIds::IDC_STOP),
                               Page().IsItemEnabled(DatabaseLogDlgIds::IDC_EXPORT),
                               Page().IsItemEnabled(DatabaseLogDlgIds::IDC_CLEAR)};
        };
        QCOMPARE(state(), QList<bool>({true, false, true, true}));
        QCOMPARE(indicator->State(), 0);
        // This row arrives before Start, so the station drops it and the count stays "-".
        Insert(1);
        QCOMPARE(Page().GetDlgItemText(DatabaseLogDlgIds::IDC_COUNT), QString("-"));

        Page().ClickItem(DatabaseLogDlgIds::IDC_START);
        // While recording, only stop and clear are enabled, and export is not.
        QCOMPARE(state(), QList<bool>({false, true, false, true}));
        QCOMPARE(indicator->State(), 1);
        QVERIFY(Page().IsRecording());
        Insert(2);
        QCOMPARE(Page().GetDlgItemText(DatabaseLogDlgIds::IDC_COUNT), QString("2"));

        Page().ClickItem(DatabaseLogDlgIds::IDC_STOP);
        QCOMPARE(state(), QList<bool>({true, false, true, true}));
        QCOMPARE(indicator->State(), 0);
        // This row arrives after Stop, so it is dropped. Both the shown count and the station's
        // total stay at 2.
        Insert(1, 2);
        QCOMPARE(Page().GetDlgItemText(DatabaseLogDlgIds::IDC_COUNT), QString("2"));
        QCOMPARE(Page().InsertCount(), 2u);
    }

    void clearWhileRecordingRefillsFromRecordOne() {
        // The recorder answers the confirmation with no, so the first two clears change nothing.
        PromptRecorder prompts(false);
        Page().ClickItem(DatabaseLogDlgIds::IDC_START);
        Insert(5);
        Page().ClickItem(DatabaseLogDlgIds::IDC_CLEAR);
        Settle();
        QCOMPARE(prompts.Texts(), std::vector<std::string>{"请确认是否清空所有已经记录的数据"});
        QCOMPARE(Page().GetDlgItemText(DatabaseLogDlgIds::IDC_COUNT), QString("5"));
        // While publishing, the question counts the rows the broker has not acknowledged.
        Page().ShowPublisherState("MQTT: 未连接: 连接被拒绝", true);
        prompts.Clear();
        Page().ClickItem(DatabaseLogDlgIds::IDC_CLEAR);
        Settle();
        QCOMPARE(prompts.Texts(),
                 std::vector<std::string>{"请确认是否清空所有已经记录的数据\n其中 5 行尚未发布到 "
                                          "MQTT 服务器，清空后将不再发布!"});
        QCOMPARE(Page().GetDlgItemText(DatabaseLogDlgIds::IDC_PUBLISH_STATE),
                 QString("MQTT: 未连接: 连接被拒绝"));

        // Now the question is answered yes, so the clear takes effect.
        prompts.answer = true;
        QSignalSpy cleared(&Page(), &CDatabaseLogDlg::recordsCleared);
        Page().ClickItem(DatabaseLogDlgIds::IDC_CLEAR);
        Settle();
        QCOMPARE(Page().GetDlgItemText(DatabaseLogDlgIds::IDC_COUNT), QString("-"));
        QCOMPARE(List()->rowCount(), 0);
        // The station empties what the clear put aside.
        QCOMPARE(cleared.count(), 1);
        // Clearing leaves the recording on; the next row becomes record 1 of the emptied table.
        QVERIFY(Page().IsRecording());
        Insert(1, 5);
        QCOMPARE(Page().GetDlgItemText(DatabaseLogDlgIds::IDC_COUNT), QString("1"));
        QCOMPARE(CellText(List(), 0, 0), QString("1"));
        QCOMPARE(CellText(List(), 0, 1), QString("2025-03-07 14:05:14.005"));
        // The station's total counts every row it inserted, cleared ones included: 5 + 1 = 6.
        QCOMPARE(Page().InsertCount(), 6u);
    }

    void reducedRefreshRebuildsEveryThirdInsert() {
        // With reduced refresh, the shown count is rebuilt only on every third insert. The seven
        // inserts therefore read "-", "-", "3", "3", "3", "6", "6".
        Page().SetFastRefresh(1);
        Page().ClickItem(DatabaseLogDlgIds::IDC_START);
        QStringList counts;
        for (int i = 0; i < 7; ++i) {
            Insert(1, i);
            counts << Page().GetDlgItemText(DatabaseLogDlgIds::IDC_COUNT);
        }
        QCOMPARE(counts, QStringList({"-", "-", "3", "3", "3", "6", "6"}));
    }

    void exportWritesTheChosenSensorsSeries() {
        // Sensor 3 gets hand-picked values, including negatives, zeros and two-decimal figures.
        // The text file must then match the fixture byte for byte.
        Samples a = Row(0), b = Row(1);
        TrendSample& s3a = a[2];
        s3a.T_Shell = 23.5f, s3a.Acc_X = 0.13f, s3a.Vel_X = 2.25f, s3a.Disp_X = 120;
        s3a.Acc_Y = 0, s3a.Vel_Y = 0.5f, s3a.Disp_Y = 3.1f, s3a.Acc_Z = 1.01f, s3a.Vel_Z = 9.99f,
        s3a.Disp_Z = -5.3f;
        TrendSample& s3b = b[2];
        s3b.T_Shell = -12.3f, s3b.Acc_X = 100.25f, s3b.Vel_X = 0.01f, s3b.Disp_X = 0;
        s3b.Acc_Y = 7, s3b.Vel_Y = 8, s3b.Disp_Y = 9, s3b.Acc_Z = 10, s3b.Vel_Z = 11, s3b.Disp_Z = 12.5f;
        Page().ClickItem(DatabaseLogDlgIds::IDC_START);
        Record(kT0, 7, a);
        Record(kT0 + 1, 0, b);
        Settle();
        // Export stays disabled until Stop.
        QVERIFY(!Page().IsItemEnabled(DatabaseLogDlgIds::IDC_EXPORT)); // no export while recording
        Page().ClickItem(DatabaseLogDlgIds::IDC_STOP);

        // The handler is registered before the click that opens the sensor chooser, and it picks
        // sensor 3.
        OnModal([](QWidget* w) {
            auto* choose = qobject_cast<CSetExpDlg*>(w);
            QVERIFY(choose);
            Screenshot(choose, "export-choose-sensor");
            choose->ClickItem(SetExpDlgIds::IDC_SENSOR3); // 传感器【3】
        });
        Page().ClickItem(DatabaseLogDlgIds::IDC_EXPORT);
        Settle();
        // A successful export opens exactly one file, named after the sensor and ending in
        // "秒.txt".
        QCOMPARE(m_opened.size(), std::size_t{1});
        const QString path = QString::fromStdString(m_opened[0]);
        QVERIFY(path.startsWith(m_tmp->path() + "/传感器3数据"));
        QVERIFY(path.endsWith("秒.txt"));
        QFile written(path), fixture(qEnvironmentVariable("KORVANE_SOURCE_DIR") +
                                     "/tests/records/fixtures/recorded-sensor3-2rows.txt");
        QVERIFY(written.open(QIODevice::ReadOnly));
        QVERIFY(fixture.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), fixture.readAll());
    }

    // Another program holds the write lock: the rows wait, the list keeps what it showed, the
    // page says why once, and the recorder writes them all when the lock is gone.
    void aLockedDatabaseLosesNoRowAndSaysSo() {
        // This is the page's usual note, which a fresh Start must bring back after the lock's
        // messages.
        const QString note = Page().GetDlgItemText(DatabaseLogDlgIds::IDC_NOTE);
        Page().ClickItem(DatabaseLogDlgIds::IDC_START);
        Insert(2);
        sqlite3* other = nullptr;
        QCOMPARE(sqlite3_open(m_dbPath.c_str(), &other), SQLITE_OK);
        // A second connection holding an exclusive transaction makes the recorder's writes fail
        // with "database is locked".
        QCOMPARE(sqlite3_exec(other, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
        // Drain is off; otherwise Settle would keep retrying for 20 s for rows that cannot be
        // written.
        Insert(3, 2, false);
        QCOMPARE(Page().WaitingRows(), std::size_t{3});
        const QString waiting = "数据库暂时无法写入，数据已缓存: 数据库正被其他程序使用 (database is locked)";
        QCOMPARE(Page().GetDlgItemText(DatabaseLogDlgIds::IDC_NOTE), waiting);
        // The list and count keep the 2 rows written before the lock.
        QCOMPARE(Page().GetDlgItemText(DatabaseLogDlgIds::IDC_COUNT), QString("2"));
        Screenshot(&Page(), "recording-page-rows-wait");
        // Another round changes neither the waiting rows nor the note, so the reason is not
        // repeated or replaced.
        Settle(false);
        QCOMPARE(Page().WaitingRows(), std::size_t{3});
        QCOMPARE(Page().GetDlgItemText(DatabaseLogDlgIds::IDC_NOTE), waiting);

        QCOMPARE(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(other);
        // After COMMIT the recorder writes the cached rows on its own, and the test waits up to 20
        // s for them.
        QTRY_COMPARE_WITH_TIMEOUT(Page().WaitingRows(), std::size_t{0}, 20000);
        Settle();
        QCOMPARE(Page().GetDlgItemText(DatabaseLogDlgIds::IDC_NOTE), QString("缓存的3条数据已写入数据库"));
        QCOMPARE(Page().GetDlgItemText(DatabaseLogDlgIds::IDC_COUNT), QString("5"));
        // Row index 4 is record 5, stamped kT0 + 4 with 4 ms.
        QCOMPARE(CellText(List(), 4, 1), QString("2025-03-07 14:05:13.004"));
        Page().ClickItem(DatabaseLogDlgIds::IDC_STOP);
        Page().ClickItem(DatabaseLogDlgIds::IDC_START);
        QCOMPARE(Page().GetDlgItemText(DatabaseLogDlgIds::IDC_NOTE), note);
    }

    // A database that cannot take rows at start-up refuses the start and says where and why; once
    // the file is back, the next start connects again and records.
    void startIsRefusedUntilTheDatabaseCanTakeRows() {
        PromptRecorder prompts;
        // The recorder and page are closed before the file is renamed away, so OpenRecorder meets
        // a missing file.
        m_rec->Finish();
        m_page.reset();
        const QString saved = m_tmp->filePath("saved.mdb");
        QVERIFY(QFile::rename(QString::fromStdString(m_dbPath), saved));
        QVERIFY(!OpenRecorder());
        // The page is still built on the recorder that failed to open, as the window would do.
        MakePage();
        Page().ClickItem(DatabaseLogDlgIds::IDC_START);
        Settle();
        QVERIFY(!Page().IsRecording());
        QVERIFY(Page().IsItemEnabled(DatabaseLogDlgIds::IDC_START));
        // The refusal names the database path and the system's reason.
        QCOMPARE(prompts.Last(),
                 "数据库无法写入，不能开始记录: " + m_dbPath + " 文件不存在 (No such file or directory)");

        // Once the file is back under its name, the next Start reconnects without a new recorder.
        QVERIFY(QFile::rename(saved, QString::fromStdString(m_dbPath)));
        Page().ClickItem(DatabaseLogDlgIds::IDC_START);
        Settle();
        QVERIFY(Page().IsRecording());
        Insert(1);
        QCOMPARE(Page().GetDlgItemText(DatabaseLogDlgIds::IDC_COUNT), QString("1"));
        // The only prompt in the whole test is the first refusal.
        QCOMPARE(prompts.entries.size(), std::size_t{1});
    }

    // "备份" puts a whole copy on the desktop while recording goes on, and says where.
    void backupWhileRecordingLandsOnTheDesktop() {
        PromptRecorder prompts;
        Page().ClickItem(DatabaseLogDlgIds::IDC_START);
        Insert(3);
        // The backup holds the 3 rows present at the click. The 2 rows inserted afterwards go only
        // into the live database, which ends with 5.
        Page().ClickItem(DatabaseLogDlgIds::IDC_BACKUP);
        Insert(2, 3);
        const QStringList made = QDir(m_tmp->path()).entryList({"数据库备份*.mdb"});
        QCOMPARE(made.size(), 1);
        const QString copy = m_tmp->filePath(made[0]);
        QCOMPARE(Page().GetDlgItemText(DatabaseLogDlgIds::IDC_NOTE), "数据库已备份到 " + copy + " (3条数据)");
        QVERIFY(Page().IsItemEnabled(DatabaseLogDlgIds::IDC_BACKUP));
        QVERIFY(prompts.entries.empty());
        sqlite3* db = nullptr;
        // The copy is opened read-only to count its rows independently of the recorder.
        QCOMPARE(sqlite3_open_v2(copy.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "SELECT count(*) FROM data", -1, &st, nullptr);
        QCOMPARE(sqlite3_step(st), SQLITE_ROW);
        QCOMPARE(sqlite3_column_int(st, 0), 3);
        sqlite3_finalize(st);
        sqlite3_close(db);
        QCOMPARE(Page().GetDlgItemText(DatabaseLogDlgIds::IDC_COUNT), QString("5"));
    }

    void exportWithoutChoiceRowsOrDesktopOpensNothing() {
        PromptRecorder prompts;
        // Closing the chooser means no sensor was picked, so nothing is written.
        OnModal([](QWidget* w) { w->close(); }); // the close box
        Page().ClickItem(DatabaseLogDlgIds::IDC_EXPORT);
        Settle();
        OnModal([](QWidget* w) { qobject_cast<CSetExpDlg*>(w)->ClickItem(SetExpDlgIds::IDC_SENSOR1); });
        // A sensor is chosen, but the table is empty, so there is neither a file nor a prompt.
        Page().ClickItem(DatabaseLogDlgIds::IDC_EXPORT); // empty table
        Settle();
        QVERIFY(m_opened.empty());
        QVERIFY(prompts.entries.empty());
        QCOMPARE(QDir(m_tmp->path()).entryList({"传感器*"}).size(), 0);

        Page().ClickItem(DatabaseLogDlgIds::IDC_START);
        Insert(1);
        Page().ClickItem(DatabaseLogDlgIds::IDC_STOP);
        // With the desktop pointing at a directory that does not exist, the export fails and one
        // prompt names the attempted path.
        m_paths.DesktopDir = m_tmp->path().toStdString() + "/missing";
        OnModal([](QWidget* w) { qobject_cast<CSetExpDlg*>(w)->ClickItem(SetExpDlgIds::IDC_SENSOR1); });
        Page().ClickItem(DatabaseLogDlgIds::IDC_EXPORT);
        Settle();
        QVERIFY(m_opened.empty());
        QCOMPARE(prompts.entries.size(), std::size_t{1});
        QVERIFY(prompts.Last().find("/missing/传感器1数据") != std::string::npos);
    }

    // "发布设置" shows [MQTT] as loaded with what was refused, refuses what could not publish
    // (naming the fault), and saves the rest into "Config.ini" for the page's owner to publish with.
    void publishSettingsAreCheckedSavedAndHandedOn() {
        using namespace PublishSetDlgIds;
        // Config.ini is written into the temporary directory instead of a real application
        // directory.
        m_paths.AppDir = m_tmp->path().toStdString();
        const std::string config = m_paths.AppFile("Config.ini");
        // KEEPALIVE=2 is refused on loading, so the dialog shows 30 and lists the refusal. The
        // [COMM] section must survive the save.
        std::ofstream(config) << "[COMM]\nPORT=2\n[MQTT]\nHOST=old-broker\nKEEPALIVE=2\n";
        // This writes a password file and sets its mode. 0644 is readable by other users and is
        // refused, while 0600 is accepted.
        const auto file = [&](const char* name, mode_t mode) {
            const std::string path = m_tmp->filePath(name).toStdString();
            std::ofstream(path) << "secret-word\n";
            chmod(path.c_str(), mode);
            return path;
        };
        const std::string shared = file("shared.pw", 0644);
        const std::string own = file("own.pw", 0600);
        const std::string ca = file("ca.pem", 0644);
        std::vector<MqttSettings> saved;
        connect(m_page.get(), &CDatabaseLogDlg::publishSettingsSaved, this,
                [&](const MqttSettings& s) { saved.push_back(s); });
        PromptRecorder prompts;
        OnModal([&](QWidget* w) {
            auto* dlg = qobject_cast<CPublishSetDlg*>(w);
            QVERIFY(dlg);
            QCOMPARE(dlg->GetDlgItemText(IDC_HOST), QString("old-broker"));
            QCOMPARE(dlg->GetDlgItemText(IDC_KEEPALIVE), QString("30"));
            QVERIFY(dlg->GetDlgItemText(IDC_RESULT).contains("KEEPALIVE=2"));
            // No connection test was given to this page, so the test button stays disabled.
            QVERIFY(!dlg->IsItemEnabled(IDC_TEST)); // the page was given no way to connect
            Screenshot(dlg, "publish-settings");
            const auto edit = [&](int id, const QString& text) { dlg->SetDlgItemText(id, text); };
            dlg->Item<QCheckBox>(IDC_ENABLE)->setChecked(true);
            // Each step edits one field and clicks OK; the edits build on each other. The dialog
            // must stay open and the prompt must contain the refusal text. The steps are: the
            // station name, then a password file without a user, then the shared file's mode, then
            // a missing file.
            const struct {
                int id;
                std::string text;
                std::string refusal; // a part of the prompt
            } steps[] = {
                {IDC_STATION, "line+2", "STATION=line+2"},
                {IDC_STATION, "line-2", "USER"}, // a password file without a user
                {IDC_USER, "plant", shared + " 可被其他用户读取（权限 0644）"},
                {IDC_PASSWORD_FILE, own + ".gone", own + ".gone 不存在"},
            };
            // The shared password file is set before the steps, so the later steps run into the
            // user and permission checks.
            edit(IDC_PASSWORD_FILE, QString::fromStdString(shared));
            for (const auto& step : steps) {
                edit(step.id, QString::fromStdString(step.text));
                prompts.Clear();
                dlg->ClickItem(IDC_OK);
                QVERIFY(dlg->isVisible());
                QVERIFY2(prompts.Last().find(step.refusal) != std::string::npos, prompts.Last().c_str());
            }
            edit(IDC_PASSWORD_FILE, QString::fromStdString(own));
            // Typing a CA moves the usual port to the TLS one.
            QTest::keyClicks(dlg->Item<QLineEdit>(IDC_CAFILE), QString::fromStdString(ca));
            QCOMPARE(dlg->GetDlgItemText(IDC_PORT), QString("8883"));
            prompts.Clear();
            dlg->ClickItem(IDC_OK);
            QVERIFY2(prompts.entries.empty(), prompts.Last().c_str());
        });
        Page().ClickItem(DatabaseLogDlgIds::IDC_PUBLISH);
        QCOMPARE(saved.size(), std::size_t{1});
        // The file is loaded back, and it must give exactly what the signal handed on, with
        // nothing refused.
        const LoadedMqttSettings loaded = LoadMqttSettings(CIniFile(config));
        QVERIFY(loaded.refused.empty());
        QVERIFY(loaded.settings == saved[0]);
        QVERIFY(saved[0].enable);
        QCOMPARE(saved[0].port, 8883);
        QCOMPARE(saved[0].station, std::string("line-2"));
        QCOMPARE(saved[0].passwordFile, own);
        QCOMPARE(saved[0].caFile, ca);
        // The unrelated [COMM] value is kept through the save.
        QCOMPARE(CIniFile(config).ReadInt("COMM", "PORT"), 2);
        std::ifstream in(config);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Only the password file's path is saved, never its contents.
        QVERIFY(text.find("secret-word") == std::string::npos);
    }

    // "测试连接" never holds the window: the test runs on a thread of its own while the dialog
    // answers, its words come back into the dialog, and a dialog closed meanwhile is left alone.
    void connectionTestRunsOffTheWindowsThread() {
        using namespace PublishSetDlgIds;
        std::atomic<bool> release{false};
        std::atomic<int> calls{0};
        std::atomic<bool> onWindowThread{false};
        // The fake test blocks until release is set. This proves the dialog keeps answering while
        // a test is in progress.
        Page().SetConnectionTest([&](const MqttSettings& s) {
            ++calls;
            // This records whether the test function ran on the application's main thread; it must
            // not.
            onWindowThread = QThread::currentThread() == qApp->thread();
            while (!release) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            return "已连接 " + s.host;
        });
        OnModal([&](QWidget* w) {
            auto* dlg = qobject_cast<CPublishSetDlg*>(w);
            QVERIFY(dlg);
            dlg->SetDlgItemText(IDC_HOST, "broker.test");
            dlg->ClickItem(IDC_TEST);
            // The result shows the host with the default port 1883 before any answer, and the
            // button is disabled meanwhile.
            QCOMPARE(dlg->GetDlgItemText(IDC_RESULT), QString("正在连接 broker.test:1883 ..."));
            QVERIFY(!dlg->IsItemEnabled(IDC_TEST));
            // QTRY processes events while waiting, so the dialog runs its loop as the fake test
            // starts.
            QTRY_COMPARE(calls.load(), 1);
            release = true;
            QTRY_COMPARE(dlg->GetDlgItemText(IDC_RESULT), QString("已连接 broker.test"));
            QVERIFY(dlg->IsItemEnabled(IDC_TEST));
            // What the settings themselves refuse is said without connecting.
            dlg->SetDlgItemText(IDC_STATION, "line#2");
            dlg->ClickItem(IDC_TEST);
            QVERIFY(dlg->GetDlgItemText(IDC_RESULT).contains("STATION=line#2"));
            QCOMPARE(calls.load(), 1);
            dlg->close();
        });
        Page().ClickItem(DatabaseLogDlgIds::IDC_PUBLISH);
        QVERIFY(!onWindowThread);

        // In the second round the dialog is closed while the test is still blocked.
        release = false;
        OnModal([&](QWidget* w) {
            auto* dlg = qobject_cast<CPublishSetDlg*>(w);
            dlg->SetDlgItemText(IDC_HOST, "broker.test");
            dlg->ClickItem(IDC_TEST);
            dlg->close(); // before the answer
        });
        Page().ClickItem(DatabaseLogDlgIds::IDC_PUBLISH);
        QTRY_COMPARE(calls.load(), 2);
        release = true;
        // The wait gives the late answer time to be delivered after the dialog is gone.
        QTest::qWait(50); // the answer arrives for a dialog that is gone
    }
};

// QTEST_MAIN creates the application and runs every private slot, with init and cleanup around
// each test.
QTEST_MAIN(RecordsUiTest)
#include "RecordsUiTest.moc"
