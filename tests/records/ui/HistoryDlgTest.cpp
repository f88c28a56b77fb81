// The "历史曲线" window on a week of records: the default day ending at the newest row, a preset,
// a dragged span, the wheel and panning, with the one-sample spike kept at every zoom.
// "导出CSV" writes the shown range to the desktop with a progress bar.
// KORVANE_SCREENSHOT=/path/x.png writes x-day.png, x-week.png, x-spike.png and x-export.png.
#include "HistoryDlg.h"
#include "AppPaths.h"
#include "Database.h"
#include "DatabaseLogDlg.h"
#include "DatabaseLogDlgIds.h"
#include "DesktopExport.h"
#include "HistoryDlgIds.h"
#include "HistoryPlot.h"

#include <QComboBox>
#include <QDir>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

#include <cmath>

namespace {

constexpr int64_t kEnd = 1741327500;     // newest row, 2025-03-07 14:05:00 in Asia/Shanghai
constexpr int kStep = 30;                // seconds between rows
constexpr int64_t kSpike = kEnd - 30000; // sensor 1's X velocity jumps to 50 for one row
constexpr int64_t kGapFrom = kEnd - 3 * 86400;
constexpr int64_t kGapTo = kGapFrom + 4 * 3600;

// Eight days of rows through the triggers, as the program appends them.
void Fill(const QString& path) {
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    QCOMPARE(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(
        db, "INSERT INTO data (Time, msTime, Temp1, Xvel1, Yvel1, Zvel1, Xvel2) VALUES (?, 0, ?, ?, ?, ?, ?)",
        -1, &s, nullptr);
    for (int64_t t = kEnd - 8 * 86400; t <= kEnd; t += kStep) {
        if (t >= kGapFrom && t < kGapTo) {
            continue;
        }
        const double day = std::sin(static_cast<double>(t % 86400) * 2 * M_PI / 86400);
        sqlite3_bind_int64(s, 1, t);
        sqlite3_bind_double(s, 2, 40 + 5 * day);
        sqlite3_bind_double(s, 3, t == kSpike ? 50.0 : 3 + day);
        sqlite3_bind_double(s, 4, 2.5 + day);
        sqlite3_bind_double(s, 5, 2 + 0.5 * day);
        if (t % 86400 < 7200) {
            sqlite3_bind_null(s, 6); // sensor 2 silent two hours a day
        } else {
            sqlite3_bind_double(s, 6, 5 + day);
        }
        QCOMPARE(sqlite3_step(s), SQLITE_DONE);
        sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    QCOMPARE(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

float Highest(const Envelope& e, std::size_t series) {
    float hi = -1e9f;
    for (const EnvelopePoint& p : e.points[series]) {
        if (p.has) {
            hi = std::max(hi, p.hi);
        }
    }
    return hi;
}

} // namespace

class HistoryDlgTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_tmp;
    Recorder m_rec;
    AppPaths m_paths;
    std::unique_ptr<CDatabaseLogDlg> m_page;

    void Shot(CHistoryDlg* d, const char* suffix) {
        const QByteArray shot = qgetenv("KORVANE_SCREENSHOT");
        if (!shot.isEmpty()) {
            QVERIFY(
                d->grab().save(QString::fromLocal8Bit(shot).replace(".png", QString("-%1.png").arg(suffix))));
        }
    }

  private slots:
    void initTestCase() {
        const QString db = m_tmp.filePath("DataRecord.mdb");
        QVERIFY(QFile::copy(QString::fromLocal8Bit(qgetenv("KORVANE_RECORD_DB")), db));
        QFile::setPermissions(db, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        Fill(db);
        QVERIFY(m_rec.Open(db.toStdString()));
        m_paths.AppDir = m_paths.DesktopDir = m_tmp.path().toStdString();
        m_page = std::make_unique<CDatabaseLogDlg>(m_rec, m_paths);
        m_page->ShowModeless();
    }
    void cleanupTestCase() {
        m_rec.Finish();
        m_page.reset();
    }

    void showsADayAWeekAndASpikeAtEveryZoom() {
        m_page->ClickItem(DatabaseLogDlgIds::IDC_HISTORY);
        CHistoryDlg* d = m_page->History();
        QVERIFY(d);
        QCOMPARE(d->windowTitle(), QString("历史曲线"));
        QTRY_VERIFY_WITH_TIMEOUT(!d->Reading() && d->Plot()->Shown(), 20000);
        // The last day of recorded data, ending at the newest row; X, Y and Z velocity of sensor 1.
        QCOMPARE(d->Range().to, kEnd + 0.001);
        QCOMPARE(d->Range().Width(), 86400.0);
        const Envelope* e = d->Plot()->Shown();
        QCOMPARE(e->points.size(), std::size_t{3});
        QCOMPARE(Highest(*e, 0), 50.0f);
        QVERIFY(e->span > 0);
        Shot(d, "day");

        m_page->ClickItem(DatabaseLogDlgIds::IDC_HISTORY); // the open window, not a second one
        QCOMPARE(m_page->History(), d);

        d->ChooseItem(HistoryDlgIds::IDC_RANGE, 2);
        QTRY_VERIFY_WITH_TIMEOUT(!d->Reading() && d->Range().Width() == 7 * 86400.0, 20000);
        e = d->Plot()->Shown();
        QCOMPARE(Highest(*e, 0), 50.0f);
        // The four hours without rows are a gap: no column there holds a value.
        const double perColumn = d->Range().Width() / e->request.columns;
        const auto gapColumn = static_cast<std::size_t>((kGapFrom + 3600 - d->Range().from) / perColumn);
        QVERIFY(!e->points[0][gapColumn].has);
        QVERIFY(e->points[0][gapColumn - 100].has);
        Shot(d, "week");

        // A span dragged around the spike, then the wheel in and out and a pan to either side.
        const double at = (kSpike - d->Range().from) / d->Range().Width();
        emit d->Plot()->spanChosen(at - 0.002, at + 0.003);
        QTRY_VERIFY_WITH_TIMEOUT(!d->Reading() && d->Range().Width() < 3100, 20000);
        for (const auto& [zoom, pan] : {std::pair{0.8, 0.0}, std::pair{0.8, 0.0}, std::pair{1.25, 0.0}}) {
            const double spikeAt = (kSpike - d->Range().from) / d->Range().Width();
            emit d->Plot()->zoomAsked(spikeAt, zoom);
            QTRY_VERIFY_WITH_TIMEOUT(!d->Reading(), 20000);
            QCOMPARE(Highest(*d->Plot()->Shown(), 0), 50.0f);
            (void)pan;
        }
        const HistoryRange zoomed = d->Range();
        QVERIFY(zoomed.from < kSpike && kSpike < zoomed.to);
        Shot(d, "spike");
        emit d->Plot()->panAsked(0.25);
        QTRY_VERIFY_WITH_TIMEOUT(!d->Reading(), 20000);
        QCOMPARE(d->Range().from, zoomed.from + 0.25 * zoomed.Width());
        // The readout under the cursor names the time and each series.
        const QString readout = d->Plot()->Readout(0);
        QVERIFY2(readout.contains("2025-03-") && readout.contains("[1]Vel_X: "), qPrintable(readout));
        d->close();
        QTRY_VERIFY(!m_page->History());
    }

    void exportsTheShownRangeAsCsvWithProgress() {
        std::vector<std::string> opened;
        SetDesktopOpener([&](const std::string& path) { opened.push_back(path); });
        m_page->ClickItem(DatabaseLogDlgIds::IDC_HISTORY);
        CHistoryDlg* d = m_page->History();
        QVERIFY(d);
        QTRY_VERIFY_WITH_TIMEOUT(!d->Reading() && d->Plot()->Shown(), 20000);
        auto* bar = d->Item<QProgressBar>(HistoryDlgIds::IDC_EXPORT_PROGRESS);
        QVERIFY(!bar->isVisible());
        d->ClickItem(HistoryDlgIds::IDC_EXPORT_CSV);
        QVERIFY(d->Exporting());
        QVERIFY(bar->isVisible());
        QCOMPARE(d->GetDlgItemText(HistoryDlgIds::IDC_EXPORT_CSV), QString("取消导出"));
        Shot(d, "export");
        QTRY_VERIFY_WITH_TIMEOUT(!d->Exporting(), 20000);
        QVERIFY(!bar->isVisible());
        QCOMPARE(d->GetDlgItemText(HistoryDlgIds::IDC_EXPORT_CSV), QString("导出CSV"));
        SetDesktopOpener(nullptr);

        // The day shown, ending at the newest row: a row every 30 s, header first.
        const QStringList files = QDir(m_tmp.path()).entryList({"历史数据*.csv"});
        QCOMPARE(files.size(), 1);
        QVERIFY2(QRegularExpression("^历史数据\\d{14}\\.csv$").match(files[0]).hasMatch(),
                 qPrintable(files[0]));
        QCOMPARE(opened, std::vector<std::string>{m_tmp.filePath(files[0]).toStdString()});
        QFile csv(m_tmp.filePath(files[0]));
        QVERIFY(csv.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = csv.readAll().split('\n');
        QCOMPARE(lines.size(), 86400 / kStep + 2); // header, rows, nothing after the last CR LF
        QVERIFY(lines[0].startsWith("time,Temp1,Xacc1,"));
        QVERIFY2(lines[lines.size() - 2].startsWith("2025-03-07T14:05:00.000,"),
                 lines[lines.size() - 2].constData());
        QVERIFY(
            d->GetDlgItemText(HistoryDlgIds::IDC_READOUT).contains(QString("已导出%1行").arg(86400 / kStep)));
        d->close();
        QTRY_VERIFY(!m_page->History());
    }
};

QTEST_MAIN(HistoryDlgTest)
#include "HistoryDlgTest.moc"
