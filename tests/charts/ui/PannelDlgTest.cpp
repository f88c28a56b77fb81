/*
 * Qt Test suite for CPannelDlg, the page that shows one sensor's values and trend chart; every
 * test uses sensor index 2. Before each test, init creates a fresh temporary directory, points
 * AppPaths at it, records desktop opens instead of performing them, and installs a PromptRecorder
 * to capture messages. Tests drive the page through the shared AcquisitionState: they set sensor
 * values, per-poll reply outcomes and the port state. They then fire the refresh timer, or run a
 * PollingCycle record tick whose sink hands sample 2 to the page. Modal sub-dialogs are scripted
 * with WhenModal, which must be called before the click that opens them. Results are read from the
 * page's cells and colours, the chart's ranges, history and placed texts, and the exact bytes the
 * page writes to its ini files.
 */
#include "PannelDlg.h"
#include "AcquisitionState.h"
#include "AppPaths.h"
#include "ChartSettings.h"
#include "DesktopExport.h"
#include "DxChartTrend.h"
#include "PannelDlgIds.h"
#include "PollingCycle.h"
#include "Prompt.h"
#include "SensorData.h"
#include "SensorDataFixture.h"
#include "SensorReadings.h"
#include "SetAlarmDlg.h"
#include "SetAlarmDlgIds.h"
#include "SetChartDlg.h"
#include "SetChartDlgIds.h"
#include "SetShowDlg.h"
#include "SetShowDlgIds.h"
#include "ZoneColours.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

namespace {

using Outcomes = std::array<ReplyStatus, 3>; // one poll's, in PollBlocks order
using Polls = std::vector<Outcomes>;
// One poll in which all three blocks answered; passing it to SensorStates.Update marks the sensor
// and every block as having replied.
constexpr Outcomes kAllPassed{ReplyStatus::Ok, ReplyStatus::Ok, ReplyStatus::Ok};
// Shorthand used to build polls in which a block gave no reply.
constexpr ReplyStatus kNone = ReplyStatus::NoReply;

// Returns an empty array when the file cannot be opened, so a missing file fails a byte comparison
// instead of aborting the test.
QByteArray Slurp(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Runs `act` on the modal dialog of type T once it is up; the test's DoModal then returns.
template <class T> void WhenModal(std::function<void(T&)> act) {
    // A zero-delay single shot runs only once the event loop turns, which first happens inside the
    // modal loop started by the following click. Each act in this suite ends by confirming or
    // closing the dialog, so that click returns.
    QTimer::singleShot(0, [act] {
        // qobject_cast yields null when the top modal widget is missing or of another type.
        // QVERIFY then returns from this lambda only, recording the failure.
        T* dlg = qobject_cast<T*>(QApplication::activeModalWidget());
        QVERIFY(dlg);
        act(*dlg);
    });
}

} // namespace

// Registering these types lets QTest data columns carry them and QFETCH read them back.
Q_DECLARE_METATYPE(Polls)
Q_DECLARE_METATYPE(VibrationZone)
Q_DECLARE_METATYPE(SensorZone)

class PannelDlgTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // Collects every message the page or its dialogs show; tests count the entries and search the
    // text of Last().
    std::unique_ptr<PromptRecorder> m_prompts;
    // Paths handed to the desktop opener, in call order; stays empty when an export writes nothing
    // or fails.
    std::vector<std::string> m_opened;
    // Parent widget for every page a test creates; shown when a test needs real visibility.
    std::unique_ptr<QWidget> m_host;
    // Reset to a default state in init so port state and reply history never carry over between
    // tests.
    AcquisitionState m_acq; // the window's, as the pages read it
    // Passed to each page at construction. The failed-export test changes DesktopDir afterwards
    // and expects the page to use the new value.
    AppPaths m_paths;

    // The desktop subdirectory created in init; exports are expected to land here.
    QString Desktop() const { return m_dir->filePath(QStringLiteral("desktop")); }
    QString ConfigIni() const { return m_dir->filePath(QStringLiteral("Config.ini")); }
    // Chart settings file in the temporary directory, named by chartini::kFile.
    QString ChartIni() const { return m_dir->filePath(QString::fromUtf8(chartini::kFile)); }
    // Only regular files, as bare names, so a test can count exports and check their names.
    QStringList DesktopFiles() const { return QDir(Desktop()).entryList(QDir::Files); }

    // One record tick of the window, its row's sample of sensor index 2 handed to the page.
    void RecordTick(CPannelDlg* page) {
        // A fresh cycle over the shared state each tick; the sink receives every sensor's samples
        // but forwards only index 2.
        PollingCycle cycle(m_acq);
        cycle.SetSampleSink([page](const SensorSamples& samples) { page->TakeSample(samples[2]); });
        // Whether the sink is reached depends on port and sensor state: the tests expect no sample
        // while the port is closed or the sensor is not online.
        cycle.RecordTick();
    }

    // A page for sensor index 2 (section CH3, "传感器3" in file names).
    CPannelDlg* MakePage() {
        // Allocated with new and given the host as parent through Create; tests never delete pages
        // themselves.
        auto* page = new CPannelDlg(m_acq, m_paths);
        // Set before Create, because creation already loads the settings of this index's section,
        // as the initialisation test shows.
        page->SetSensorIndex(2);
        page->Create(m_host.get());
        return page;
    }

  private slots:
    void init() {
        // A new directory per test, so Config.ini and the chart file start absent; several tests
        // assert that they were never written.
        m_dir = std::make_unique<QTemporaryDir>();
        QDir(m_dir->path()).mkdir(QStringLiteral("desktop"));
        m_paths.AppDir = m_dir->path().toStdString();
        m_paths.DesktopDir = Desktop().toStdString();
        m_opened.clear();
        // Replaces the real opener so exports record their paths instead of launching anything.
        SetDesktopOpener([this](const std::string& p) { m_opened.push_back(p); });
        m_prompts = std::make_unique<PromptRecorder>();
        m_host = std::make_unique<QWidget>();
        m_acq = AcquisitionState();
    }
    // Destroys the host and its pages first, then the recorder, and finally clears the opener so
    // no later code calls into this finished test object.
    void cleanup() {
        m_host.reset();
        m_prompts.reset();
        SetDesktopOpener(nullptr);
    }

    // Only section CH3 may be read; the TMax in CH2 must not leak into this page.
    void initialisationTakesItsSectionAndStartsItsTimer() {
        QFile ini(ChartIni());
        QVERIFY(ini.open(QIODevice::WriteOnly));
        // Keys are written with CRLF line ends, the same form the page itself writes.
        ini.write("[CH2]\r\nTMax=10\r\n[CH3]\r\nTMin=-20\r\nTMax=60.5\r\nVMax=5\r\nSHOW2=1\r\nSHOW9=1\r\n");
        ini.close();
        CPannelDlg* page = MakePage();
        // Ranges are compared in the order TMin, TMax, AMax, VMax, DMax. AMax and DMax are absent
        // from the file, so they take their defaults of 10 and 50.
        QCOMPARE(page->Chart()->Ranges(), (ChartRanges{-20, 60.5f, 10, 5, 50}));
        // SHOW2 and SHOW9 come from the file; indices 4 to 6 are the velocities, on by default;
        // every other flag is off.
        const ChartShowFlags show{0, 0, 1, 0, 1, 1, 1, 0, 0, 1}; // velocities absent: shown
        QCOMPARE(page->ShowFlags(), show);
        QCOMPARE(page->Chart()->ShowFlags(), show);
        // After creation, the chart's rendered image already matches its widget size.
        QCOMPARE(page->Chart()->Image().size(), page->Chart()->size());
        QVERIFY(page->HasTimer(CPannelDlg::kRefreshTimer));
        QVERIFY(!page->Item<QPushButton>(PannelDlgIds::IDC_EXPORT_IMAGE)->icon().isNull());
        QCOMPARE(page->Item<QPushButton>(PannelDlgIds::IDC_EXPORT_IMAGE)->toolTip(),
                 QStringLiteral("导出当前曲线为PNG图片!"));
    }

    // Formats checked here: two decimals for acceleration, velocity, spectrum and energy; whole
    // numbers for displacement; one decimal for temperature. For example, 120.5 shows as "120",
    // -12.34 as "-12.3" and 6.006 as "6.01".
    void refreshShowsEveryValueInItsFormatAndColour() {
        SensorData& d = m_acq.SensorTable[2];
        d.Xacc = 1.234f, d.Yacc = 2.345f, d.Zacc = 3.456f;
        d.Xvel = 4.567f, d.Yvel = 5.678f, d.Zvel = 6.789f;
        d.Xdisp = 120.5f, d.Ydisp = 7.4f, d.Zdisp = 65535;
        d.Temp = -12.34f;
        d.Spectrum = {0.5f, 1, 1.5f, 2, 3, 4, 5, 6.006f};
        d.MaxOrder = 3.5f;
        d.MaxOrderEnergy = 0.125f;
        // All blocks have answered, so no cell is dashed and only formatting and colour are under
        // test.
        m_acq.SensorStates.Update(2, kAllPassed);
        CPannelDlg* page = MakePage();
        // Fires the refresh directly instead of waiting for the real timer.
        page->FireTimer(CPannelDlg::kRefreshTimer);
        const struct {
            int id;
            const char* text;
            QColor colour;
        } cells[] = {
            {PannelDlgIds::IDC_X_ACC, "1.23", Qt::blue},
            {PannelDlgIds::IDC_Y_ACC, "2.35", Qt::blue},
            {PannelDlgIds::IDC_Z_ACC, "3.46", Qt::blue},
            // Velocities in zone D of the default group, but nothing judged them yet: plain.
            {PannelDlgIds::IDC_X_VEL, "4.57", Qt::blue},
            {PannelDlgIds::IDC_Y_VEL, "5.68", Qt::blue},
            {PannelDlgIds::IDC_Z_VEL, "6.79", Qt::blue},
            {PannelDlgIds::IDC_X_DISP, "120", Qt::blue},
            {PannelDlgIds::IDC_Y_DISP, "7", Qt::blue},
            {PannelDlgIds::IDC_Z_DISP, "65535", Qt::blue},
            {PannelDlgIds::IDC_TEMP, "-12.3", Qt::blue},
            {PannelDlgIds::IDC_Z_0_5X, "0.50", QColor(128, 0, 0)},
            {PannelDlgIds::IDC_Z_1X, "1.00", QColor(128, 0, 0)},
            {PannelDlgIds::IDC_Z_1_5X, "1.50", QColor(128, 0, 0)},
            {PannelDlgIds::IDC_Z_2X, "2.00", QColor(128, 0, 0)},
            {PannelDlgIds::IDC_Z_3X, "3.00", QColor(128, 0, 0)},
            {PannelDlgIds::IDC_Z_4X, "4.00", QColor(128, 0, 0)},
            {PannelDlgIds::IDC_Z_5X, "5.00", QColor(128, 0, 0)},
            {PannelDlgIds::IDC_Z_6X, "6.01", QColor(128, 0, 0)},
            {PannelDlgIds::IDC_MAX_ORDER, "3.5", QColor(255, 128, 0)},
            {PannelDlgIds::IDC_MAX_ORDER_ENERGY, "0.12", QColor(255, 128, 0)},
        };
        // Steady-block cells are blue, the spectrum cells dark red (128, 0, 0) and the
        // highest-order pair orange (255, 128, 0).
        for (const auto& c : cells) {
            auto* label = page->Item<QLabel>(c.id);
            QVERIFY(label);
            QCOMPARE(label->text(), QString::fromLatin1(c.text));
            // Polishing applies any style sheet, so the palette read next shows the colour the
            // page actually set.
            label->ensurePolished();
            QCOMPARE(label->palette().color(QPalette::WindowText), c.colour);
        }
        // The X and Y temperature cells show a dash even while every block is valid.
        QCOMPARE(page->GetDlgItemText(PannelDlgIds::IDC_TEMP_X), QStringLiteral("-"));
        QCOMPARE(page->GetDlgItemText(PannelDlgIds::IDC_TEMP_Y), QStringLiteral("-"));
    }

    // The default state leaves the port not open, so the first tick must add no sample even though
    // the sensor has answered.
    void samplesOnlyWhileThePortIsOpen() {
        m_acq.SensorTable[2].Temp = 36.5f;
        m_acq.SensorTable[2].Zdisp = 42;
        m_acq.SensorStates.Update(2, kAllPassed);
        CPannelDlg* page = MakePage();
        RecordTick(page);
        QCOMPARE(page->Chart()->History().Count(), 0u);
        m_acq.Port = PortState::Open;
        // The sample's time comes from the clock at the tick; up to five seconds of delay are
        // allowed.
        const int32_t before = static_cast<int32_t>(std::time(nullptr));
        RecordTick(page);
        QCOMPARE(page->Chart()->History().Count(), 1u);
        const TrendSample& s = page->Chart()->History().At(0);
        QCOMPARE(s.T_Shell, 36.5f);
        QCOMPARE(s.Disp_Z, 42.0f);
        QVERIFY(s.Time >= before && s.Time <= before + 5);
    }

    // Every value cell of a block that is not valid shows "-", the others their values; the X
    // and Y temperature cells show "-" as always.
    void cellsOfBlocksNotValidShowADash_data() {
        // Each row replays a sequence of polls and then lists the blocks whose cells must show a
        // dash.
        QTest::addColumn<Polls>("polls");
        QTest::addColumn<QList<int>>("dashed"); // blocks showing "-": 0 steady, 1 spectrum, 2 highest order
        const Outcomes none{kNone, kNone, kNone};
        const Outcomes steadyOnly{ReplyStatus::Ok, kNone, ReplyStatus::WrongLength};
        QTest::newRow("never answered") << Polls{} << QList<int>{0, 1, 2};
        // Failures before the first answer still leave all three blocks dashed.
        QTest::newRow("failed before it ever answered") << Polls{none, none} << QList<int>{0, 1, 2};
        QTest::newRow("online") << Polls{kAllPassed} << QList<int>{};
        // A single missed poll after an answer keeps every value; two misses in a row (the next
        // row) dash everything.
        QTest::newRow("one miss") << Polls{kAllPassed, none} << QList<int>{};
        QTest::newRow("offline") << Polls{kAllPassed, none, none} << QList<int>{0, 1, 2};
        // Validity is kept per block: steady passes twice while the other two blocks fail twice,
        // so only blocks 1 and 2 are dashed.
        QTest::newRow("spectrum and order lost")
            << Polls{kAllPassed, steadyOnly, steadyOnly} << QList<int>{1, 2};
        // A bad CRC counts as a failure just like no reply; two of them dash the steady block
        // only.
        QTest::newRow("steady lost, bad CRC")
            << Polls{kAllPassed,
                     {ReplyStatus::BadCrc, ReplyStatus::Ok, ReplyStatus::Ok},
                     {ReplyStatus::BadCrc, ReplyStatus::Ok, ReplyStatus::Ok}}
            << QList<int>{0};
    }
    void cellsOfBlocksNotValidShowADash() {
        QFETCH(Polls, polls);
        QFETCH(QList<int>, dashed);
        SensorData& d = m_acq.SensorTable[2];
        d.Temp = 25.5f, d.Xacc = 1, d.Zdisp = 7;
        d.Spectrum.fill(0.5f);
        d.MaxOrder = 1, d.MaxOrderEnergy = 2;
        // Polls are applied in order, as the acquisition loop would report them.
        for (const Outcomes& o : polls) {
            m_acq.SensorStates.Update(2, o);
        }
        CPannelDlg* page = MakePage();
        page->FireTimer(CPannelDlg::kRefreshTimer);
        const struct {
            int block;
            std::initializer_list<int> ids;
        } blocks[] = {{0,
                       {PannelDlgIds::IDC_X_ACC, PannelDlgIds::IDC_Y_ACC, PannelDlgIds::IDC_Z_ACC,
                        PannelDlgIds::IDC_X_VEL, PannelDlgIds::IDC_Y_VEL, PannelDlgIds::IDC_Z_VEL,
                        PannelDlgIds::IDC_X_DISP, PannelDlgIds::IDC_Y_DISP, PannelDlgIds::IDC_Z_DISP,
                        PannelDlgIds::IDC_TEMP}},
                      {1,
                       {PannelDlgIds::IDC_Z_0_5X, PannelDlgIds::IDC_Z_1X, PannelDlgIds::IDC_Z_1_5X,
                        PannelDlgIds::IDC_Z_2X, PannelDlgIds::IDC_Z_3X, PannelDlgIds::IDC_Z_4X,
                        PannelDlgIds::IDC_Z_5X, PannelDlgIds::IDC_Z_6X}},
                      {2, {PannelDlgIds::IDC_MAX_ORDER, PannelDlgIds::IDC_MAX_ORDER_ENERGY}}};
        for (const auto& b : blocks) {
            for (int id : b.ids) {
                // The check runs both ways: every cell of a dashed block must be "-", and no cell
                // of any other block may be.
                QVERIFY2((page->GetDlgItemText(id) == QStringLiteral("-")) == dashed.contains(b.block),
                         qPrintable(QString("cell %1: %2").arg(id).arg(page->GetDlgItemText(id))));
            }
        }
        QCOMPARE(page->GetDlgItemText(PannelDlgIds::IDC_TEMP_X), QStringLiteral("-"));
        QCOMPARE(page->GetDlgItemText(PannelDlgIds::IDC_TEMP_Y), QStringLiteral("-"));
        // Once it answers again the numbers come back.
        m_acq.SensorStates.Update(2, kAllPassed);
        page->FireTimer(CPannelDlg::kRefreshTimer);
        QCOMPARE(page->GetDlgItemText(PannelDlgIds::IDC_TEMP), QStringLiteral("25.5"));
        QCOMPARE(page->GetDlgItemText(PannelDlgIds::IDC_Z_6X), QStringLiteral("0.50"));
    }

    // The session's judgement colours the label, the deciding axis's velocity cell and the
    // temperature cell; the cells keep their raw values, which are never judged here (9 mm/s on
    // every axis, zone D of any group).
    void judgementColoursTheCells_data() {
        // A SensorZone holds the zone, the deciding axis (0 X, 1 Y, 2 Z, as the rows use) and the
        // value that decided it.
        QTest::addColumn<SensorZone>("judged");
        QTest::addColumn<VibrationZone>("temperature");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QList<VibrationZone>>("cells"); // X, Y, Z velocity, temperature
        using Z = VibrationZone;
        QTest::newRow("A on X") << SensorZone{Z::A, 0, 1.0f} << Z::None << "A区 良好"
                                << QList<Z>{Z::A, Z::None, Z::None, Z::None};
        QTest::newRow("C on Z, temperature normal")
            << SensorZone{Z::C, 2, 2.9f} << Z::A << "C区 报警" << QList<Z>{Z::None, Z::None, Z::C, Z::A};
        QTest::newRow("D on Y, temperature high")
            << SensorZone{Z::D, 1, 4.6f} << Z::C << "D区 危险" << QList<Z>{Z::None, Z::D, Z::None, Z::C};
        // A default SensorZone means no judgement: the label shows "-" and no cell is coloured.
        QTest::newRow("nothing judged")
            << SensorZone{} << Z::None << "-" << QList<Z>{Z::None, Z::None, Z::None, Z::None};
    }
    void judgementColoursTheCells() {
        QFETCH(SensorZone, judged);
        QFETCH(VibrationZone, temperature);
        QFETCH(QString, label);
        QFETCH(QList<VibrationZone>, cells);
        SensorData& d = m_acq.SensorTable[2];
        d.Xvel = d.Yvel = d.Zvel = 9.0f;
        d.Temp = 120.0f;
        m_acq.SensorStates.Update(2, kAllPassed);
        CPannelDlg* page = MakePage();
        // Gives the cells a real size so the grab below yields a pixel at (1, 1).
        page->resize(page->sizeHint());
        // A page that showed a judgement before loses its colours with it.
        page->ShowJudgement({VibrationZone::D, 0, 9.0f}, VibrationZone::D);
        page->ShowJudgement(judged, temperature);
        // Refreshing after the judgement must not recolour the cells from the raw values; X
        // velocity still reads "9.00".
        page->FireTimer(CPannelDlg::kRefreshTimer);
        QCOMPARE(page->GetDlgItemText(PannelDlgIds::IDC_ZONE), label);
        QCOMPARE(page->GetDlgItemText(PannelDlgIds::IDC_X_VEL), QStringLiteral("9.00"));
        const int ids[] = {PannelDlgIds::IDC_X_VEL, PannelDlgIds::IDC_Y_VEL, PannelDlgIds::IDC_Z_VEL,
                           PannelDlgIds::IDC_TEMP};
        for (int i = 0; i < 4; ++i) {
            QWidget* cell = page->GetDlgItem(ids[i]);
            // The pixel at (1, 1) lies inside the cell's painted background rather than its text.
            const QColor shown = cell->grab().toImage().pixelColor(1, 1);
            const VibrationZone z = cells[i];
            // An unjudged cell's background must match none of the four zone colours, and its text
            // stays blue.
            if (z == VibrationZone::None) {
                for (VibrationZone any :
                     {VibrationZone::A, VibrationZone::B, VibrationZone::C, VibrationZone::D}) {
                    const ChartRgb c = ZoneColour(any);
                    QVERIFY2(shown != QColor(c.r, c.g, c.b), qPrintable(QString("cell %1").arg(ids[i])));
                }
                cell->ensurePolished();
                QCOMPARE(cell->palette().color(QPalette::WindowText), QColor(Qt::blue));
                continue;
            }
            const ChartRgb c = ZoneColour(z);
            QCOMPARE(shown, QColor(c.r, c.g, c.b));
            cell->ensurePolished();
            // A judged cell draws its text in the zone's text colour, not in the blue used for
            // plain cells.
            const ChartRgb text = ZoneTextColour(z);
            QCOMPARE(cell->palette().color(QPalette::WindowText), QColor(text.r, text.g, text.b));
        }
    }

    // Custom boundaries that do not rise strictly are refused with a message and change nothing;
    // taken ones are stored, drawn on the chart and handed on to be judged.
    void alarmSettingsApplyOnlyWhenTheyRise() {
        // Only X velocity is non-zero; the boundaries set below are not checked against these
        // values.
        m_acq.SensorTable[2].Xvel = 2.0f, m_acq.SensorTable[2].Yvel = 0, m_acq.SensorTable[2].Zvel = 0;
        m_acq.SensorStates.Update(2, kAllPassed);
        CPannelDlg* page = MakePage();
        // Without a Config.ini, the page starts with default alarm settings: group index 2, whose
        // B/C and C/D boundaries are drawn as marks at 2.8 and 4.5.
        QCOMPARE(page->Alarm(), AlarmSettings{});
        const std::vector<VelocityMark> defaults = {{2.8f, "B/C"}, {4.5f, "C/D"}};
        QCOMPARE(page->Chart()->VelocityMarks(), defaults);
        QSignalSpy changed(page, &CPannelDlg::alarmSettingsChanged);

        WhenModal<CSetAlarmDlg>([](CSetAlarmDlg& dlg) {
            QCOMPARE(dlg.Item<QComboBox>(SetAlarmDlgIds::IDC_GROUP)->currentIndex(), 2);
            QCOMPARE(dlg.GetDlgItemText(SetAlarmDlgIds::IDC_BC), QStringLiteral("2.80"));
            QVERIFY(!dlg.IsItemEnabled(SetAlarmDlgIds::IDC_AB));
            // Index 5 is the custom group; it enables the A/B field and seeds the fields with the
            // boundaries of the group shown before.
            dlg.ChooseItem(SetAlarmDlgIds::IDC_GROUP, 5); // 自定义, starting from the boundaries shown
            QVERIFY(dlg.IsItemEnabled(SetAlarmDlgIds::IDC_AB));
            dlg.SetDlgItemText(SetAlarmDlgIds::IDC_BC, QStringLiteral("4.50"));
            // B/C set to 4.50 equals C/D, so boundaries that only touch are refused.
            dlg.ClickItem(SetAlarmDlgIds::IDC_OK); // B/C equals C/D: refused, the dialog stays
            QVERIFY(dlg.isVisible());
            // equal to A/B once kept to two decimals
            dlg.SetDlgItemText(SetAlarmDlgIds::IDC_BC, QStringLiteral("1.404"));
            dlg.ClickItem(SetAlarmDlgIds::IDC_OK);
            QVERIFY(dlg.isVisible());
            dlg.close();
        });
        page->ClickItem(PannelDlgIds::IDC_ALARM_SETTINGS);
        // Both refusals produced one prompt each; nothing was stored, no signal was sent and no
        // Config.ini was written.
        QCOMPARE(m_prompts->entries.size(), size_t(2));
        QVERIFY(m_prompts->Last().find("严格递增") != std::string::npos);
        QCOMPARE(page->Alarm(), AlarmSettings{});
        QCOMPARE(changed.count(), 0);
        QVERIFY(!QFile::exists(ConfigIni()));

        WhenModal<CSetAlarmDlg>([](CSetAlarmDlg& dlg) {
            dlg.ChooseItem(SetAlarmDlgIds::IDC_GROUP, 5);
            dlg.SetDlgItemText(SetAlarmDlgIds::IDC_AB, QStringLiteral("0.5"));
            dlg.SetDlgItemText(SetAlarmDlgIds::IDC_BC, QStringLiteral("1.9"));
            dlg.SetDlgItemText(SetAlarmDlgIds::IDC_CD, QStringLiteral("10"));
            // 0.5 < 1.9 < 10 rises strictly, so this confirmation is taken and the dialog closes.
            dlg.ClickItem(SetAlarmDlgIds::IDC_OK);
        });
        page->ClickItem(PannelDlgIds::IDC_ALARM_SETTINGS);
        QCOMPARE(m_prompts->entries.size(), size_t(2));
        // Limits are ordered A/B, B/C, C/D.
        QCOMPARE(page->Alarm().Limits(), (ZoneLimits{0.5f, 1.9f, 10.0f}));
        QCOMPARE(changed.count(), 1);
        // The chart marks only B/C and C/D; A/B is never drawn.
        QCOMPARE(page->Chart()->VelocityMarks(), (std::vector<VelocityMark>{{1.9f, "B/C"}, {10.0f, "C/D"}}));
        // Every key carries the suffix 3 for this sensor. Boundaries are written with two
        // decimals, and the judgement fields are written too, with their defaults and empty
        // temperature limits.
        QCOMPARE(Slurp(ConfigIni()),
                 QByteArray("[ALARM]\r\nGROUP3=5\r\nAB3=0.50\r\nBC3=1.90\r\nCD3=10.00\r\nDEADBAND3=5.0\r\n"
                            "ONDELAY3=10\r\nOFFDELAY3=30\r\nTEMPHI3=\r\nTEMPHIHI3=\r\n"));
        // The next start reads them back.
        QCOMPARE(MakePage()->Alarm(), page->Alarm());

        // A fixed group shows its own boundaries again.
        WhenModal<CSetAlarmDlg>([](CSetAlarmDlg& dlg) {
            // Switching back to a fixed group shows that group's own boundaries in disabled
            // fields; confirming stores Group1Rigid and signals again.
            dlg.ChooseItem(SetAlarmDlgIds::IDC_GROUP, 0);
            QCOMPARE(dlg.GetDlgItemText(SetAlarmDlgIds::IDC_CD), QStringLiteral("7.10"));
            QVERIFY(!dlg.IsItemEnabled(SetAlarmDlgIds::IDC_CD));
            dlg.ClickItem(SetAlarmDlgIds::IDC_OK);
        });
        page->ClickItem(PannelDlgIds::IDC_ALARM_SETTINGS);
        QCOMPARE(page->Alarm().group, MachineGroup::Group1Rigid);
        QCOMPARE(changed.count(), 2);
    }

    // The judgement's fields: what the file will hold is taken (and read back alike at the next
    // start); anything else is refused in words, the dialog stays and nothing is saved.
    void alarmJudgementSettingsTakenAsStored_data() {
        // Inputs in field order; rows whose expected refusal is empty are expected to be accepted.
        QTest::addColumn<QStringList>("entered"); // dead band, on-delay, off-delay, high, high-high
        QTest::addColumn<QString>("refusal");     // empty: taken
        QTest::addColumn<QByteArray>("saved");    // the judgement's keys as written
        // Builds one row from C strings, reading the refusal as UTF-8 so it can be matched against
        // the prompt text.
        const auto row = [](const char* name, QStringList entered, const char* refusal, const char* saved) {
            QTest::newRow(name) << entered << QString::fromUtf8(refusal) << QByteArray(saved);
        };
        row("defaults", {"5", "10", "30", "", ""}, "",
            "DEADBAND3=5.0\r\nONDELAY3=10\r\nOFFDELAY3=30\r\nTEMPHI3=\r\nTEMPHIHI3=\r\n");
        // Whitespace around numbers is accepted, a blank temperature is stored as empty, and 0 and
        // 3600 are both inside the delay range.
        row("edges, blanks as empty", {" 0 ", "0", "3600", " ", ""}, "",
            "DEADBAND3=0.0\r\nONDELAY3=0\r\nOFFDELAY3=3600\r\nTEMPHI3=\r\nTEMPHIHI3=\r\n");
        row("to one decimal", {"2.54", "5", "60", "80.04", "95"}, "",
            "DEADBAND3=2.5\r\nONDELAY3=5\r\nOFFDELAY3=60\r\nTEMPHI3=80.0\r\nTEMPHIHI3=95.0\r\n");
        // The high-high limit may be set without a high limit; -49.96 is stored as -50.0.
        row("high-high alone, cold limits", {"50", "3", "0", "", "-49.96"}, "",
            "DEADBAND3=50.0\r\nONDELAY3=3\r\nOFFDELAY3=0\r\nTEMPHI3=\r\nTEMPHIHI3=-50.0\r\n");
        // 50.06 lies above 50 and is refused before anything is written.
        row("dead band above 50", {"50.06", "10", "30", "", ""}, "报警死区须为0到50之间的百分数", "");
        row("dead band below 0", {"-1", "10", "30", "", ""}, "报警死区须为0到50之间的百分数", "");
        row("dead band empty", {"", "10", "30", "", ""}, "请输入一个数字。", "");
        row("on-delay too long", {"5", "3601", "30", "", ""}, "报警延时须为0到3600之间的整数秒", "");
        row("off-delay negative", {"5", "10", "-1", "", ""}, "报警延时须为0到3600之间的整数秒", "");
        row("off-delay a fraction", {"5", "10", "2.5", "", ""}, "请输入一个整数。", "");
        row("temperature too high", {"5", "10", "30", "301", ""}, "温度报警界限须为-50到300之间的数", "");
        row("temperature not a number", {"5", "10", "30", "hot", ""}, "请输入一个数字。", "");
        // 80.01 and 80.04 are both stored as 80.0, so high-high must exceed high after rounding to
        // one decimal.
        row("high-high equal once stored", {"5", "10", "30", "80.01", "80.04"}, "温度高高限须高于高限", "");
        row("high-high below high", {"5", "10", "30", "90", "80"}, "温度高高限须高于高限", "");
    }
    void alarmJudgementSettingsTakenAsStored() {
        QFETCH(QStringList, entered);
        QFETCH(QString, refusal);
        QFETCH(QByteArray, saved);
        CPannelDlg* page = MakePage();
        WhenModal<CSetAlarmDlg>([entered](CSetAlarmDlg& dlg) {
            // The dialog opens with the judgement defaults and empty temperature limits.
            const QString shown[] = {QStringLiteral("5"), QStringLiteral("10"), QStringLiteral("30"), {}, {}};
            const int ids[] = {SetAlarmDlgIds::IDC_DEADBAND, SetAlarmDlgIds::IDC_ONDELAY,
                               SetAlarmDlgIds::IDC_OFFDELAY, SetAlarmDlgIds::IDC_TEMPHI,
                               SetAlarmDlgIds::IDC_TEMPHIHI};
            for (int i = 0; i < 5; ++i) {
                QCOMPARE(dlg.GetDlgItemText(ids[i]), shown[i]);
                dlg.SetDlgItemText(ids[i], entered[i]);
            }
            dlg.ClickItem(SetAlarmDlgIds::IDC_OK);
            // The dialog is closed only when a refusal kept it open; a taken entry has already
            // closed it.
            if (dlg.isVisible()) {
                dlg.close();
            }
        });
        page->ClickItem(PannelDlgIds::IDC_ALARM_SETTINGS);
        // A refused entry yields exactly one prompt containing the expected words; settings and
        // files stay untouched.
        if (!refusal.isEmpty()) {
            QCOMPARE(m_prompts->entries.size(), size_t(1));
            QVERIFY2(QString::fromStdString(m_prompts->Last()).contains(refusal), m_prompts->Last().c_str());
            QCOMPARE(page->Alarm(), AlarmSettings{});
            QVERIFY(!QFile::exists(ConfigIni()));
            return;
        }
        QVERIFY(m_prompts->entries.empty());
        // The file also holds the group and boundary keys before these, so only its tail is
        // compared.
        QVERIFY(Slurp(ConfigIni()).endsWith(saved));
        // What runs now is what the next start reads.
        QCOMPARE(MakePage()->Alarm(), page->Alarm());
        // Editing the judgement fields leaves the zone boundaries at their defaults.
        QCOMPARE(page->Alarm().Limits(), AlarmSettings{}.Limits());

        // Shown again as taken.
        WhenModal<CSetAlarmDlg>([](CSetAlarmDlg& dlg) {
            // The dialog's own settings must match what its fields show when it reopens.
            const AlarmSettings& s = dlg.m_settings;
            QCOMPARE(dlg.GetDlgItemText(SetAlarmDlgIds::IDC_ONDELAY), QString::number(s.onDelay));
            QCOMPARE(dlg.GetDlgItemText(SetAlarmDlgIds::IDC_TEMPHI).isEmpty(), !s.tempHigh.has_value());
            dlg.close();
        });
        page->ClickItem(PannelDlgIds::IDC_ALARM_SETTINGS);
    }

    // The chart takes a sample only while the sensor is online: none before its first answer
    // after the port opened, none while it is offline or the port is closed, and no line
    // across the time it said nothing.
    void samplesOnlyWhileTheSensorIsOnline() {
        const Outcomes none{kNone, kNone, kNone};
        m_acq.Port = PortState::Open;
        CPannelDlg* page = MakePage();
        // A reference held across ticks, so every step reads the same growing history.
        const TrendHistory& h = page->Chart()->History();
        const struct {
            const char* what;
            std::function<void()> event;
            uint32_t count;
        } steps[] = {
            {"never answered", [] {}, 0},
            {"first answer", [this] { m_acq.SensorStates.Update(2, kAllPassed); }, 1},
            {"one miss", [&] { m_acq.SensorStates.Update(2, none); }, 2},
            {"offline", [&] { m_acq.SensorStates.Update(2, none); }, 2},
            {"answers again", [this] { m_acq.SensorStates.Update(2, kAllPassed); }, 3},
            {"port closed", [this] { m_acq.Port = PortState::Closed, m_acq.SensorStates.MarkAllOffline(); },
             3},
            {"port opened", [this] { m_acq.Port = PortState::Open, m_acq.SensorStates.Restart(); }, 3},
            {"answers after the reopen", [this] { m_acq.SensorStates.Update(2, kAllPassed); }, 4},
        };
        for (const auto& step : steps) {
            step.event();
            RecordTick(page);
            QVERIFY2(h.Count() == step.count, step.what);
        }
        // Gaps mark the returns after offline and after the reopen; the second sample directly
        // follows the first.
        QCOMPARE(h.GapBefore(1), false);
        QCOMPARE(h.GapBefore(2), true);
        QCOMPARE(h.GapBefore(3), true);
    }

    // A page behind another tab keeps taking samples but renders its chart only once it is shown.
    void hiddenPageRendersItsChartWhenShown() {
        m_acq.Port = PortState::Open;
        m_acq.SensorTable[2].Temp = 36.5f;
        m_acq.SensorStates.Update(2, kAllPassed);
        CPannelDlg* page = MakePage();
        m_host->show();
        page->hide();
        // The placed text at 6 + 2 is drawn from TMin, as the axis-range test shows after a
        // change.
        const std::string before = page->Chart()->PlacedTexts()[6 + 2].text;
        ChartRanges ranges = page->Chart()->Ranges();
        ranges.TMin = 90;
        // Changing ranges while hidden must not re-render; the text stays as before even though a
        // sample is taken.
        page->Chart()->SetRanges(ranges);
        RecordTick(page);
        QCOMPARE(page->Chart()->History().Count(), 1u);
        QCOMPARE(page->Chart()->PlacedTexts()[6 + 2].text, before);
        // Showing the page renders the chart with the new TMin, written with two decimals.
        page->show();
        QCOMPARE(page->Chart()->PlacedTexts()[6 + 2].text, std::string("90.00"));
    }

    // The fixture is the export writer's own reference file for these two samples.
    void dataExportWritesTheHistoryAndOpensIt() {
        CPannelDlg* page = MakePage();
        // With no history, nothing is written or opened, and no prompt appears either.
        page->ClickItem(PannelDlgIds::IDC_EXPORT_DATA); // empty history: nothing at all
        QVERIFY(DesktopFiles().isEmpty());
        QVERIFY(m_opened.empty());

        for (const TrendSample& row : SensorDataFixtureRows()) {
            page->Chart()->AddPoint(row);
        }
        page->ClickItem(PannelDlgIds::IDC_EXPORT_DATA);
        const QStringList files = DesktopFiles();
        QCOMPARE(files.size(), 1);
        // The name starts with the sensor's number and ends with a seconds stamp and the file
        // extension.
        QVERIFY(files[0].startsWith(QStringLiteral("传感器3数据")) &&
                files[0].endsWith(QStringLiteral("秒.txt")));
        const QString fixture = QString::fromStdString(SensorDataFixturePath());
        QCOMPARE(Slurp(QDir(Desktop()).filePath(files[0])), Slurp(fixture));
        // Exactly one open, with the full path of the written file.
        QCOMPARE(m_opened, std::vector<std::string>{QDir(Desktop()).filePath(files[0]).toStdString()});
        QVERIFY(m_prompts->entries.empty());

        page->ClickItem(PannelDlgIds::IDC_CLEAR_CURVES); // cleared: the next export does nothing
        QCOMPARE(page->Chart()->History().Count(), 0u);
        // The earlier file is removed so the next check sees only what the last export writes.
        QFile::remove(QDir(Desktop()).filePath(files[0]));
        page->ClickItem(PannelDlgIds::IDC_EXPORT_DATA);
        QVERIFY(DesktopFiles().isEmpty());
        // Still one open: the export after clearing opened nothing.
        QCOMPARE(m_opened.size(), size_t(1));
    }

    void imageExportWritesAPngOfTheChartAndOpensIt() {
        CPannelDlg* page = MakePage();
        for (int i = 0; i < 10; ++i) {
            TrendSample s;
            // Ten consecutive seconds with rising temperature, so the chart has a visible line to
            // render.
            s.Time = 1741327509 + i;
            s.T_Shell = static_cast<float>(10 * i);
            page->Chart()->AddPoint(s);
        }
        page->ClickItem(PannelDlgIds::IDC_EXPORT_IMAGE);
        const QStringList files = DesktopFiles();
        QCOMPARE(files.size(), 1);
        QVERIFY(files[0].startsWith(QStringLiteral("传感器3趋势")) &&
                files[0].endsWith(QStringLiteral("秒.png")));
        const QString path = QDir(Desktop()).filePath(files[0]);
        QImageReader reader(path);
        QCOMPARE(reader.format(), QByteArray("png"));
        // Converting to RGB32 puts both images in the same format, so equality compares pixels.
        const QImage png = reader.read().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(png.size(), page->Chart()->size());
        QVERIFY(png == page->Chart()->Image());
        QCOMPARE(m_opened, std::vector<std::string>{path.toStdString()});
    }

    void failedExportsArePromptedAndNotOpened_data() {
        QTest::addColumn<int>("button");
        QTest::newRow("image") << PannelDlgIds::IDC_EXPORT_IMAGE;
        QTest::newRow("data") << PannelDlgIds::IDC_EXPORT_DATA;
    }
    void failedExportsArePromptedAndNotOpened() {
        QFETCH(int, button);
        CPannelDlg* page = MakePage();
        for (int i = 0; i < 3; ++i) {
            TrendSample s;
            s.Time = 1741327509 + i;
            page->Chart()->AddPoint(s);
        }
        // Redirected after the page was created, to a directory that does not exist, so writing
        // the export fails.
        m_paths.DesktopDir = m_dir->filePath(QStringLiteral("no-such-desktop")).toStdString();
        page->ClickItem(button);
        QVERIFY(m_opened.empty());
        QCOMPARE(m_prompts->entries.size(), size_t(1));
        // The single prompt names the desktop path that was attempted.
        QVERIFY(m_prompts->Last().find(m_paths.DesktopDir) != std::string::npos);
    }

    void axisRangesApplyAndSaveOnlyOnConfirmation() {
        CPannelDlg* page = MakePage();
        const ChartRanges before = page->Chart()->Ranges();
        WhenModal<CSetChartDlg>([](CSetChartDlg& dlg) {
            // The default TMax of 80 is shown.
            QCOMPARE(dlg.GetDlgItemText(SetChartDlgIds::IDC_T_MAX), QStringLiteral("80"));
            dlg.SetDlgItemText(SetChartDlgIds::IDC_A_MAX, QStringLiteral("0.05"));
            // Closing discards the edit: ranges stay as before and no file is written.
            dlg.close(); // the close box
        });
        page->ClickItem(PannelDlgIds::IDC_SET_AXES);
        QCOMPARE(page->Chart()->Ranges(), before);
        QVERIFY(!QFile::exists(ChartIni()));

        WhenModal<CSetChartDlg>([](CSetChartDlg& dlg) {
            // A TMin above TMax is accepted; this dialog does not order the two.
            dlg.SetDlgItemText(SetChartDlgIds::IDC_T_MIN, QStringLiteral("90"));
            dlg.SetDlgItemText(SetChartDlgIds::IDC_A_MAX, QStringLiteral("0.05"));
            // A value that is not a number is refused with a prompt; the fields keep the other
            // edits.
            dlg.SetDlgItemText(SetChartDlgIds::IDC_D_MAX, QStringLiteral("abc"));
            dlg.ClickItem(SetChartDlgIds::IDC_SET); // refused: the dialog stays
            QVERIFY(dlg.isVisible());
            dlg.SetDlgItemText(SetChartDlgIds::IDC_D_MAX, QStringLiteral("123456.7"));
            dlg.ClickItem(SetChartDlgIds::IDC_SET);
        });
        page->ClickItem(PannelDlgIds::IDC_SET_AXES);
        QCOMPARE(m_prompts->entries.size(), size_t(1));
        // The running ranges keep their exact values, while the file holds one decimal, so 0.05 is
        // written as "0.1".
        QCOMPARE(page->Chart()->Ranges(), (ChartRanges{90, 80, 0.05f, 20, 123456.7f}));
        QCOMPARE(Slurp(ChartIni()),
                 QByteArray("[CH3]\r\nTMin=90.0\r\nTMax=80.0\r\nAMax=0.1\r\nVMax=20.0\r\nDMax=123456.7\r\n"));
        QCOMPARE(page->Chart()->PlacedTexts()[6 + 2].text, std::string("90.00")); // redrawn from the new TMin

        // Confirming unchanged edits keeps every value exactly.
        WhenModal<CSetChartDlg>([](CSetChartDlg& dlg) { dlg.ClickItem(SetChartDlgIds::IDC_SET); });
        page->ClickItem(PannelDlgIds::IDC_SET_AXES);
        QCOMPARE(page->Chart()->Ranges(), (ChartRanges{90, 80, 0.05f, 20, 123456.7f}));
    }

    void curveChoiceAppliesAndSavesOnlyOnConfirmation() {
        CPannelDlg* page = MakePage();
        // With no chart settings file, only the three velocity curves are shown.
        const ChartShowFlags velocities{0, 0, 0, 0, 1, 1, 1, 0, 0, 0}; // no Chart.ini
        QCOMPARE(page->ShowFlags(), velocities);
        QCOMPARE(page->Chart()->ShowFlags(), velocities);
        WhenModal<CSetShowDlg>([](CSetShowDlg& dlg) {
            dlg.Item<QCheckBox>(SetShowDlgIds::IDC_SHOW_TEMP)->setChecked(true);
            // Closing discards the checked box, so the flags stay unchanged and nothing is saved.
            dlg.close();
        });
        page->ClickItem(PannelDlgIds::IDC_CHOOSE_CURVES);
        QCOMPARE(page->ShowFlags(), velocities);
        QVERIFY(!QFile::exists(ChartIni()));

        WhenModal<CSetShowDlg>([](CSetShowDlg& dlg) {
            // The dialog reflects the current flags: temperature off, velocities on.
            QVERIFY(!dlg.Item<QCheckBox>(SetShowDlgIds::IDC_SHOW_TEMP)->isChecked());
            QVERIFY(dlg.Item<QCheckBox>(SetShowDlgIds::IDC_SHOW_VEL_Y)->isChecked());
            for (int id : {SetShowDlgIds::IDC_SHOW_VEL_X, SetShowDlgIds::IDC_SHOW_VEL_Y,
                           SetShowDlgIds::IDC_SHOW_VEL_Z}) {
                dlg.Item<QCheckBox>(id)->setChecked(false);
            }
            dlg.Item<QCheckBox>(SetShowDlgIds::IDC_SHOW_TEMP)->setChecked(true);
            dlg.Item<QCheckBox>(SetShowDlgIds::IDC_SHOW_DISP_Z)->setChecked(true);
            dlg.ClickItem(SetShowDlgIds::IDC_SET);
        });
        page->ClickItem(PannelDlgIds::IDC_CHOOSE_CURVES);
        // Index 0 is temperature and index 9 is Z displacement, matching SHOW0 and SHOW9 in the
        // file.
        const ChartShowFlags show{1, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        QCOMPARE(page->ShowFlags(), show);
        QCOMPARE(page->Chart()->ShowFlags(), show);
        // All ten flags are written, not just the changed ones.
        QCOMPARE(Slurp(ChartIni()),
                 QByteArray("[CH3]\r\nSHOW0=1\r\nSHOW1=0\r\nSHOW2=0\r\nSHOW3=0\r\nSHOW4=0\r\n"
                            "SHOW5=0\r\nSHOW6=0\r\nSHOW7=0\r\nSHOW8=0\r\nSHOW9=1\r\n"));
        const auto texts = page->Chart()->PlacedTexts(); // redrawn with the two legend entries
        // The legend entries are the last two placed texts, in flag order.
        QCOMPARE(texts[texts.size() - 2].text, std::string("T_Shell"));
        QCOMPARE(texts.back().text, std::string("Disp_Z"));
    }
};

// Creates the QApplication the widgets need and runs each private slot, with init before it and
// cleanup after it.
QTEST_MAIN(PannelDlgTest)
#include "PannelDlgTest.moc"
