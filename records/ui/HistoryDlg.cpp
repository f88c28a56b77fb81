/*
 * Drives the history window: a preset or a typed range goes through ShowRange, which fills the
 * time fields, frames the plot and posts an envelope read of the checked sensor and channel
 * columns to the job thread. Each read takes a generation number from m_asked. Results come back
 * to the window's thread through queued calls, and only the newest envelope is drawn, with zone
 * boundary lines when a velocity channel is shown. CSV export of the shown range runs on a second
 * job thread, reports whole percents and is cancelled with the same button.
 */
#include "HistoryDlg.h"

#include "ChartLayout.h"
#include "Config.h"
#include "DesktopExport.h"
#include "HistoryDlgIds.h"
#include "HistoryPlot.h"
#include "IniFile.h"
#include "JobThread.h"
#include "Prompt.h"
#include "RecordHistory.h"
#include "ZoneColours.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QProgressBar>

#include <map>

namespace {

using namespace HistoryDlgIds;

// Indexed by sensor number minus one; ChosenColumns and OnEnvelope read them to learn which
// sensors are wanted.
constexpr std::array<int, kRecordSensors> kSensorChecks = {IDC_SENSOR1, IDC_SENSOR2, IDC_SENSOR3,
                                                           IDC_SENSOR4, IDC_SENSOR5, IDC_SENSOR6};
// Indexed by a record column's channel number, the same index used for kChannelColours and
// kChannelNames.
constexpr std::array<int, kTrendChannels> kChannelChecks = {
    IDC_CHANNEL0, IDC_CHANNEL1, IDC_CHANNEL2, IDC_CHANNEL3, IDC_CHANNEL4,
    IDC_CHANNEL5, IDC_CHANNEL6, IDC_CHANNEL7, IDC_CHANNEL8, IDC_CHANNEL9};
// Envelope reads replace each other while they wait.
constexpr int kEnvelopeJob = 1;
// The layout expected in the from and to fields; OnShowRange refuses text that does not match it.
constexpr const char* kTimeFormat = "yyyy-MM-dd hh:mm:ss";

// Velocity channels of TrendSample: Vel_X, Vel_Y, Vel_Z.
bool IsVelocity(int channel) {
    // Channels 4 through 6; when any shown series is one of these, OnEnvelope adds zone boundary
    // lines.
    return channel >= 4 && channel <= 6;
}

QColor Colour(const ChartRgb& c) {
    return QColor(c.r, c.g, c.b);
}

} // namespace

// Each posted job holds its own copy of the reader pointer, so a job never reaches through the
// window to get it. Every sensor and channel check box asks for a new envelope, and the plot's
// drag, wheel and pan signals turn fractions of the plot width into a new range from m_range
// through ShowRange.
CHistoryDlg::CHistoryDlg(std::string dbPath, const AppPaths& paths, QWidget* parent)
    : CDialog(IDD, parent), m_dbPath(std::move(dbPath)), m_paths(paths),
      m_reader(std::make_shared<HistoryReader>()), m_jobs(std::make_unique<JobThread>()),
      m_export(std::make_unique<JobThread>()) {
    m_plot = Adopt<CHistoryPlot>(IDC_PLOT);
    MapSelChange(IDC_RANGE, [this] { OnPreset(); });
    MapClick(IDC_SHOW, [this] { OnShowRange(); });
    MapClick(IDC_EXPORT_CSV, [this] { OnExportCsv(); });
    for (const int id : kSensorChecks) {
        MapClick(id, [this] { Request(); });
    }
    for (const int id : kChannelChecks) {
        MapClick(id, [this] { Request(); });
    }
    connect(m_plot, &CHistoryPlot::spanChosen, this,
            [this](double a, double b) { ShowRange(SpanOf(m_range, a, b)); });
    connect(m_plot, &CHistoryPlot::zoomAsked, this,
            [this](double at, double factor) { ShowRange(Zoomed(m_range, at, factor)); });
    connect(m_plot, &CHistoryPlot::panAsked, this, [this](double f) { ShowRange(Panned(m_range, f)); });
    connect(m_plot, &CHistoryPlot::cursorMoved, this,
            [this](const QString& text) { SetDlgItemText(IDC_READOUT, text); });
}

CHistoryDlg::~CHistoryDlg() = default;

bool CHistoryDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    auto* presets = Item<QComboBox>(IDC_RANGE);
    for (const char* p : kHistoryPresets) {
        presets->addItem(QString::fromUtf8(p));
    }
    presets->setCurrentIndex(kDefaultHistoryPreset);
    // Each channel box takes the colour its series is drawn in; velocity channels start checked,
    // so with sensor 1 checked the first read shows that sensor's velocities.
    for (int c = 0; c < kTrendChannels; ++c) {
        auto* check = Item<QCheckBox>(kChannelChecks[static_cast<std::size_t>(c)]);
        const ChartRgb rgb = kChannelColours[static_cast<std::size_t>(c)];
        check->setStyleSheet(QStringLiteral("color: rgb(%1, %2, %3);").arg(rgb.r).arg(rgb.g).arg(rgb.b));
        check->setChecked(IsVelocity(c));
    }
    Item<QCheckBox>(IDC_SENSOR1)->setChecked(true);
    // Each sensor's zone limits are read here and kept in m_alarm for the boundary lines.
    CIniFile config;
    config.SetPath(m_paths.AppFile(ini::kConfigFile));
    for (int n = 0; n < kSensorCount; ++n) {
        m_alarm[static_cast<std::size_t>(n)] = LoadAlarmSettings(config, n).settings;
    }
    // A preset needs the file's head before it becomes a range, so the first range comes from the
    // reply to this read.
    ReadHead(kDefaultHistoryPreset);
    return true;
}

// Returns indices into RecordColumns() for every checked sensor paired with a checked channel;
// columns 0 and 1 are never taken. With `names`, one label per returned column is appended in the
// same order, such as "[2]" followed by the channel's name for sensor 2.
std::vector<int> CHistoryDlg::ChosenColumns(std::vector<std::string>* names) const {
    std::vector<int> columns;
    for (int n = 1; n <= kRecordSensors; ++n) {
        if (!Item<QCheckBox>(kSensorChecks[static_cast<std::size_t>(n - 1)])->isChecked()) {
            continue;
        }
        for (int col = 2; col < kRecordColumns; ++col) {
            const RecordColumn& c = RecordColumns()[static_cast<std::size_t>(col)];
            if (c.sensor == n &&
                Item<QCheckBox>(kChannelChecks[static_cast<std::size_t>(c.channel)])->isChecked()) {
                columns.push_back(col);
            }
        }
    }
    // In channel order within each sensor, as the legend of the live chart.
    std::stable_sort(columns.begin(), columns.end(), [](int a, int b) {
        const RecordColumn& x = RecordColumns()[static_cast<std::size_t>(a)];
        const RecordColumn& y = RecordColumns()[static_cast<std::size_t>(b)];
        // Sensors already come in ascending order from the loop above, so the sort only reorders
        // channels within each sensor.
        return x.sensor != y.sensor ? x.sensor < y.sensor : x.channel < y.channel;
    });
    if (names) {
        for (const int col : columns) {
            const RecordColumn& c = RecordColumns()[static_cast<std::size_t>(col)];
            names->push_back("[" + std::to_string(c.sensor) + "]" +
                             kChannelNames[static_cast<std::size_t>(c.channel)]);
        }
    }
    return columns;
}

void CHistoryDlg::ReadHead(int preset) {
    // Bumping m_asked makes any envelope still on its way stale, and keeps Reading() true until
    // this reply lands.
    const int generation = ++m_asked;
    m_jobs->Post(
        [this, reader = m_reader, path = m_dbPath, generation, preset](const std::atomic<bool>&) {
            HistoryHead head;
            std::string failure;
            DatabaseResult opened;
            // The reader opens on the job thread at first use and stays open for later jobs.
            if (!reader->IsOpen()) {
                opened = reader->Open(path);
            }
            if (opened) {
                reader->Head(head, &failure);
            } else {
                failure = opened.reason;
            }
            // Results are copied into the lambda and applied on the window's thread; unlike an
            // envelope, a head reply is used whatever its generation, and showing the preset range
            // then posts an envelope read of its own.
            QMetaObject::invokeMethod(
                this,
                [this, generation, head, failure, preset] {
                    // m_received keeps the highest generation seen, so an older reply arriving
                    // late never lowers it.
                    m_received = std::max(m_received, generation);
                    m_head = head;
                    if (!failure.empty()) {
                        SetDlgItemText(IDC_READOUT, QString::fromStdString("读取数据库失败: " + failure));
                    }
                    // PresetRange works from the head and the current time in seconds since the
                    // epoch.
                    ShowRange(
                        PresetRange(preset, m_head, static_cast<double>(QDateTime::currentSecsSinceEpoch())));
                },
                Qt::QueuedConnection);
        },
        kEnvelopeJob);
}

void CHistoryDlg::OnPreset() {
    ReadHead(Item<QComboBox>(IDC_RANGE)->currentIndex());
}

void CHistoryDlg::OnShowRange() {
    const QDateTime from =
        QDateTime::fromString(GetDlgItemText(IDC_FROM).trimmed(), QString::fromLatin1(kTimeFormat));
    const QDateTime to =
        QDateTime::fromString(GetDlgItemText(IDC_TO).trimmed(), QString::fromLatin1(kTimeFormat));
    // Both times must parse and the start must be strictly earlier, so an equal pair is refused as
    // well.
    if (!from.isValid() || !to.isValid() || !(from < to)) {
        ShowPrompt(std::string("请输入起止时间，格式为 ") + "2025-03-07 14:05:09" + "，起始时间早于结束时间");
        return;
    }
    ShowRange({static_cast<double>(from.toSecsSinceEpoch()), static_cast<double>(to.toSecsSinceEpoch())});
}

void CHistoryDlg::ShowRange(const HistoryRange& range) {
    // Every new range passes through here: the fields show it, the plot frames it and a fresh read
    // is asked for.
    m_range = range;
    SetDlgItemText(IDC_FROM, QString::fromStdString(HistoryTimeText(range.from, false)));
    SetDlgItemText(IDC_TO, QString::fromStdString(HistoryTimeText(range.to, false)));
    m_plot->SetRange(range);
    Request();
}

void CHistoryDlg::Request() {
    // Written as a negated test so a NaN width is refused along with zero or negative ones; no
    // generation is spent then.
    if (!(m_range.Width() > 0)) {
        return;
    }
    EnvelopeRequest request;
    request.from = m_range.from;
    request.to = m_range.to;
    // One envelope point per pixel column of the plot area, so a resize counts only from the next
    // request.
    request.columns = m_plot->Columns();
    request.series = ChosenColumns();
    const int generation = ++m_asked;
    m_jobs->Post(
        [this, reader = m_reader, path = m_dbPath, request, generation](const std::atomic<bool>&) {
            if (!reader->IsOpen()) {
                reader->Open(path);
            }
            HistoryHead head;
            // The head is read again with each envelope, so the join distance given to the plot
            // follows rows written since the last read.
            reader->Head(head);
            // Held as a shared pointer to const, so the result passes to the window thread and on
            // to the plot without another copy.
            auto envelope = std::make_shared<const Envelope>(reader->ReadEnvelope(request));
            QMetaObject::invokeMethod(
                this, [this, generation, envelope, head] { OnEnvelope(generation, envelope, head); },
                Qt::QueuedConnection);
        },
        kEnvelopeJob);
}

void CHistoryDlg::OnEnvelope(int generation, std::shared_ptr<const Envelope> envelope,
                             const HistoryHead& head) {
    // Counted as received before the stale check, so Reading() turns false once the newest reply
    // arrives.
    m_received = std::max(m_received, generation);
    if (generation != m_asked) {
        return; // a newer read is on its way
    }
    m_head = head;
    // A failed read still goes on to the plot, with its reason left in the readout.
    if (!envelope->ok) {
        SetDlgItemText(IDC_READOUT, QString::fromStdString(envelope->reason));
    }
    std::vector<std::string> names;
    // The check boxes are read again here; names[i] labels columns[i].
    const std::vector<int> columns = ChosenColumns(&names);
    std::vector<CHistoryPlot::Series> series;
    std::map<int, int> perChannel; // how many sensors show a channel so far: later ones darker
    bool velocity = false;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const RecordColumn& c = RecordColumns()[static_cast<std::size_t>(columns[i])];
        velocity = velocity || IsVelocity(c.channel);
        // shade counts earlier sensors showing the same channel: the first draws in the channel's
        // own colour, the second with darker(135), the third with darker(170).
        const int shade = perChannel[c.channel]++;
        series.push_back(
            {Colour(kChannelColours[static_cast<std::size_t>(c.channel)]).darker(100 + 35 * shade),
             QString::fromStdString(names[i])});
    }
    std::vector<CHistoryPlot::Level> levels;
    if (velocity) {
        // Each sensor's boundaries; equal ones drawn once.
        std::map<float, std::pair<std::string, VibrationZone>> at;
        for (int n = 1; n <= kRecordSensors; ++n) {
            if (!Item<QCheckBox>(kSensorChecks[static_cast<std::size_t>(n - 1)])->isChecked()) {
                continue;
            }
            const ZoneLimits l = m_alarm[static_cast<std::size_t>(n - 1)].Limits();
            for (const auto& [value, name, zone] :
                 {std::tuple{l.ab, "A/B", VibrationZone::B}, std::tuple{l.bc, "B/C", VibrationZone::C},
                  std::tuple{l.cd, "C/D", VibrationZone::D}}) {
                at.emplace(value, std::pair{std::string(name) + " " + FormatZoneLimit(value), zone});
            }
        }
        for (const auto& [value, what] : at) {
            // Each line takes its zone's colour, darkened by a factor of 130.
            levels.push_back(
                {value, QString::fromStdString(what.first), Colour(ZoneColour(what.second)).darker(130)});
        }
    }
    m_plot->SetLevels(std::move(levels));
    // JoinSeconds of the fresh head is the limit the plot hands to Joined when linking
    // neighbouring columns.
    m_plot->SetEnvelope(std::move(envelope), std::move(series), JoinSeconds(m_head));
}

void CHistoryDlg::OnExportCsv() {
    // While an export runs, the button asks the export thread to cancel; the progress callback
    // below returns false once its stop flag is set, and OnExportDone restores the button.
    if (m_bExporting) {
        m_export->CancelAll();
        SetDlgItemText(IDC_READOUT, QStringLiteral("正在取消导出…"));
        return;
    }
    if (!(m_range.Width() > 0)) {
        return;
    }
    m_bExporting = true;
    SetDlgItemText(IDC_EXPORT_CSV, QStringLiteral("取消导出"));
    auto* bar = Item<QProgressBar>(IDC_EXPORT_PROGRESS);
    bar->setValue(0);
    bar->show();
    // The file goes to the desktop, named from the current time.
    const std::string path = HistoryCsvPath(m_paths.DesktopDir, std::time(nullptr));
    SetDlgItemText(IDC_READOUT,
                   QString::fromStdString("正在导出 " + HistoryTimeText(m_range.from, true) + " 到 " +
                                          HistoryTimeText(m_range.to, true) + " 的数据…"));
    // Only copies go into the job — the file paths and the range — so the window's fields may
    // change while it runs.
    m_export->Post([this, db = m_dbPath, path, range = m_range](const std::atomic<bool>& stop) {
        int shown = -1;
        const CsvExport result =
            ExportRecordsCsv(db, path, range.from, range.to, [&](int64_t done, int64_t expected) {
                // Capped at 99, so the bar never reads full before OnExportDone hides it; done 250
                // of expected 1000 gives 25, and with no expected count it stays at 0.
                const int percent =
                    expected > 0 ? static_cast<int>(std::min<int64_t>(99, done * 100 / expected)) : 0;
                // A post is made only when the whole percent changes, so an export sends at most
                // about a hundred updates.
                if (percent != shown) {
                    shown = percent;
                    QMetaObject::invokeMethod(
                        this, [this, percent] { OnExportProgress(percent); }, Qt::QueuedConnection);
                }
                // Returning false tells ExportRecordsCsv to stop.
                return !stop.load();
            });
        QMetaObject::invokeMethod(
            this, [this, result] { OnExportDone(result); }, Qt::QueuedConnection);
    });
}

void CHistoryDlg::OnExportProgress(int percent) {
    // Progress still queued after the export has ended is ignored once m_bExporting is false.
    if (m_bExporting) {
        Item<QProgressBar>(IDC_EXPORT_PROGRESS)->setValue(percent);
    }
}

void CHistoryDlg::OnExportDone(const CsvExport& result) {
    m_bExporting = false;
    SetDlgItemText(IDC_EXPORT_CSV, QStringLiteral("导出CSV"));
    Item<QProgressBar>(IDC_EXPORT_PROGRESS)->hide();
    if (result.cancelled) {
        SetDlgItemText(IDC_READOUT, QStringLiteral("导出已取消，未留下文件"));
        return;
    }
    if (!result.ok()) {
        SetDlgItemText(IDC_READOUT, QStringLiteral("导出CSV失败"));
        ShowPrompt("导出CSV失败: " + result.reason);
        return;
    }
    SetDlgItemText(IDC_READOUT, QString::fromStdString("已导出" + std::to_string(result.rows) +
                                                       "行: " + result.file.path));
    // The written file is opened once the readout shows the row count and path.
    OpenOnDesktop(result.file.path);
}
