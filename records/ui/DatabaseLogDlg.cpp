#include "DatabaseLogDlg.h"

#include "Backup.h"
#include "DatabaseLogDlgIds.h"
#include "DxAlarmStatic.h"
#include "HistoryDlg.h"
#include "JobThread.h"
#include "Prompt.h"
#include "PublishOutbox.h"
#include "PublishSetDlg.h"
#include "PublishSetDlgIds.h"
#include "RecordHistory.h"
#include "ResourceIds.h"
#include "SensorDataFile.h"
#include "SetExpDlg.h"
#include "UnpublishedQuestion.h"

#include <QHeaderView>
#include <QPalette>
#include <QScrollBar>
#include <QTableWidget>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace {

using namespace DatabaseLogDlgIds;

QTableWidgetItem* Cell(const std::string& text) {
    auto* item = new QTableWidgetItem(QString::fromStdString(text));
    item->setTextAlignment(Qt::AlignCenter);
    return item;
}

} // namespace

CDatabaseLogDlg::CDatabaseLogDlg(Recorder& recorder, const AppPaths& paths, QWidget* parent)
    : CDialog(IDD, parent), m_recorder(recorder), m_paths(paths),
      m_connectionTests(std::make_unique<JobThread>()) {
    m_pIndicator = Adopt<CDxAlarmStatic>(IDC_INDICATOR);
    MapClick(IDC_START, [this] { OnStart(); });
    MapClick(IDC_STOP, [this] { OnStop(); });
    MapClick(IDC_CLEAR, [this] { OnClear(); });
    MapClick(IDC_EXPORT, [this] { OnExport(); });
    MapClick(IDC_HISTORY, [this] { OnHistory(); });
    MapClick(IDC_BACKUP, [this] { OnBackup(); });
    MapClick(IDC_PUBLISH, [this] { OnPublishSettings(); });
}

CDatabaseLogDlg::~CDatabaseLogDlg() = default;

QTableWidget* CDatabaseLogDlg::List() const {
    return Item<QTableWidget>(IDC_LIST);
}

bool CDatabaseLogDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    m_btnClear.Attach(Item<QPushButton>(IDC_CLEAR));
    m_btnClear.SetIcon(QSize(16, 16), IDI_CLEAR);
    m_btnClear.SetTooltip(QStringLiteral("清除数据，重新记录!"));
    m_btnExport.Attach(Item<QPushButton>(IDC_EXPORT));
    m_btnExport.SetIcon(QSize(16, 16), IDI_EXPORT);
    m_btnExport.SetTooltip(QStringLiteral("导出数据到文本文件中!"));

    QTableWidget* list = List();
    list->setShowGrid(true);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    // The selected row stays marked while another control has the focus.
    QPalette p = list->palette();
    p.setColor(QPalette::Inactive, QPalette::Highlight, p.color(QPalette::Active, QPalette::Highlight));
    p.setColor(QPalette::Inactive, QPalette::HighlightedText,
               p.color(QPalette::Active, QPalette::HighlightedText));
    list->setPalette(p);
    list->verticalHeader()->setMinimumSectionSize(1);
    list->setColumnCount(kRecordColumns);
    QStringList titles;
    for (const std::string& t : RecordListTitles()) {
        titles << QString::fromStdString(t);
    }
    list->setHorizontalHeaderLabels(titles);
    list->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    for (int c = 0; c < kRecordColumns; ++c) {
        list->setColumnWidth(c, RecordListColumnWidth(c));
    }
    FitRowsToList();

    m_strNote = GetDlgItemText(IDC_NOTE);
    OnStop();
    RefreshRecordList();
    return true;
}

void CDatabaseLogDlg::ShowUpkeep(int percent, const std::string& failure, bool finished) {
    if (!failure.empty()) {
        std::fprintf(stderr, "%s\n", failure.c_str());
    }
    // The note gives way to the build, not to what the page says about rows.
    if (m_notice != Notice::Note && m_notice != Notice::Summaries) {
        return;
    }
    if (!failure.empty()) {
        ShowNotice(failure, Notice::ReadFailed);
    } else if (finished) {
        ShowNote();
    } else {
        ShowNotice("正在整理历史曲线的汇总数据: " + std::to_string(percent) + "%", Notice::Summaries);
    }
}

// Rows as high as the font asks, but low enough that the block of 22 fits between the
// column heads and the horizontal scroll bar the 62 columns always need.
void CDatabaseLogDlg::FitRowsToList() {
    QTableWidget* list = List();
    list->ensurePolished(); // heads and scroll bar take their skinned sizes
    const int body = list->height() - 2 * list->frameWidth() - list->horizontalHeader()->sizeHint().height() -
                     list->horizontalScrollBar()->sizeHint().height();
    const int pitch = std::min(list->fontMetrics().height() + 4, body / kRecordBlockRows);
    list->verticalHeader()->setDefaultSectionSize(pitch);
}

void CDatabaseLogDlg::RowRecorded(unsigned insertCount) {
    m_nInsertCount = insertCount;
    // Read after the row: the recorder runs the read behind it.
    if (m_nFastRefresh == 0 || insertCount % 3 == 0) {
        RefreshRecordList();
    }
}

void CDatabaseLogDlg::TakeNotice(const RecorderNotice& notice) {
    using Kind = RecorderNotice::Kind;
    switch (notice.kind) {
    case Kind::RowsWait:
    case Kind::RowsDropped:
    case Kind::Problem:
    case Kind::DiskLow:
        ShowNotice(notice.text, Notice::RowsWait);
        break;
    case Kind::RowsCaughtUp:
    case Kind::DiskOk:
    case Kind::Reconnected:
    case Kind::Imported:
        ShowNotice(notice.text, Notice::RowsWritten);
        RefreshRecordList();
        break;
    case Kind::KeptUnpublished:
        ShowNotice(notice.text, Notice::RowsWritten);
        break;
    default:
        break;
    }
}

void CDatabaseLogDlg::ShowNotice(const std::string& text, Notice kind) {
    m_notice = kind;
    SetDlgItemText(IDC_NOTE, QString::fromStdString(text));
    if (QWidget* note = GetDlgItem(IDC_NOTE)) {
        const bool problem = kind == Notice::RowsWait || kind == Notice::ReadFailed;
        note->setStyleSheet(problem ? QStringLiteral("color: rgb(192, 0, 0);") : QString());
    }
}

void CDatabaseLogDlg::ShowNote() {
    ShowNotice(m_strNote.toStdString(), Notice::Note);
}

void CDatabaseLogDlg::RefreshRecordList() {
    if (m_bReading) {
        m_bReadAgain = true;
        return;
    }
    m_bReading = true;
    // Read after the rows handed over before it, on the recorder's connection; the window's
    // thread never waits for the file.
    m_recorder.Run([this](RecorderJob& job) {
        RecordPage page;
        std::string failure;
        const bool ok = job.db.ReadRecordPage(page, &failure);
        // The file's size is looked up here too: a stat may wait on a slow disk.
        struct stat st {};
        const int64_t bytes = stat(job.db.Path().c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
        QMetaObject::invokeMethod(
            this,
            [this, ok, page = std::move(page), failure, bytes] {
                if (ok) {
                    SetDlgItemText(IDC_FILE_INFO, QString::fromStdString(RecordFileText(bytes, page)));
                }
                ShowRecordPage(ok, page, failure);
            },
            Qt::QueuedConnection);
    });
}

void CDatabaseLogDlg::ShowRecordPage(bool ok, const RecordPage& page, const std::string& failure) {
    m_bReading = false;
    if (std::exchange(m_bReadAgain, false)) {
        RefreshRecordList(); // this one is already behind what was recorded since
    }
    if (!ok) {
        // The list keeps what it showed (another program may hold the file for a moment); the
        // page says why it is not current until a read works again, unless it already says that
        // rows wait, which tells more.
        if (m_notice == Notice::Note || m_notice == Notice::RowsWritten || m_notice == Notice::Summaries) {
            ShowNotice("数据库读取失败，列表未更新: " + failure, Notice::ReadFailed);
        }
        return;
    }
    if (m_notice == Notice::ReadFailed) {
        ShowNote();
    }
    QTableWidget* list = List();
    list->clearContents();
    list->setRowCount(0);
    const RecordListView view = BuildRecordListView(page);
    SetDlgItemText(IDC_FIRST_TIME, QString::fromStdString(view.firstTime));
    SetDlgItemText(IDC_LAST_TIME, QString::fromStdString(view.lastTime));
    SetDlgItemText(IDC_COUNT, QString::fromStdString(view.count));
    list->setRowCount(static_cast<int>(view.rows.size()));
    for (int r = 0; r < static_cast<int>(view.rows.size()); ++r) {
        const RecordListRow& row = view.rows[static_cast<std::size_t>(r)];
        for (int c = 0; c < kRecordColumns; ++c) {
            const std::string& text = row[static_cast<std::size_t>(c)];
            if (!text.empty()) {
                list->setItem(r, c, Cell(text));
            }
        }
    }
}

void CDatabaseLogDlg::OnStart() {
    if (m_recorder.Counts().writable) {
        StartRecording();
        return;
    }
    // A file that could not be written may have been mended since: look again first, off this
    // thread, and start when it takes rows.
    m_recorder.Run([this](RecorderJob& job) {
        const bool ok = job.Reconnect();
        const RecorderCounts counts = m_recorder.Counts();
        QMetaObject::invokeMethod(
            this,
            [this, ok, counts] {
                if (ok) {
                    StartRecording();
                } else {
                    ShowPrompt("数据库无法写入，不能开始记录: " + counts.path + " " + counts.reason);
                }
            },
            Qt::QueuedConnection);
    });
}

void CDatabaseLogDlg::StartRecording() {
    if (m_notice == Notice::RowsWritten) {
        ShowNote();
    }
    m_pIndicator->SetState(1);
    EnableItem(IDC_START, false);
    EnableItem(IDC_STOP, true);
    EnableItem(IDC_EXPORT, false);
    m_bRecording = true;
    emit recordingSwitched(true);
}

void CDatabaseLogDlg::OnStop() {
    m_pIndicator->SetState(0);
    EnableItem(IDC_START, true);
    EnableItem(IDC_STOP, false);
    EnableItem(IDC_EXPORT, true);
    m_bRecording = false;
    emit recordingSwitched(false);
}

void CDatabaseLogDlg::OnClear() {
    if (!m_bPublishing) {
        AskAndClear({});
        return;
    }
    // Counted in order with the rows, off this thread: those after the publishing cursor and those
    // still waiting for the file.
    AskWithUnpublished(m_recorder, this, PublishStream::Data,
                       [this](const std::string& unpublished) { AskAndClear(unpublished); });
}

void CDatabaseLogDlg::AskAndClear(const std::string& unpublished) {
    if (!AskYesNo("请确认是否清空所有已经记录的数据" + unpublished)) {
        return;
    }
    // In order with the rows: those handed over before the clear go with the rest, even the
    // ones still waiting for the database.
    m_recorder.Run([this](RecorderJob& job) {
        const DatabaseResult cleared = job.db.DeleteAllRows();
        if (cleared) {
            job.DiscardRowsBefore();
        }
        QMetaObject::invokeMethod(
            this,
            [this, cleared] {
                if (!cleared) {
                    ShowPrompt("清空数据失败: " + cleared.reason);
                } else if (m_notice == Notice::RowsWait) {
                    ShowNote();
                }
                RefreshRecordList();
                if (cleared) {
                    emit recordsCleared();
                }
            },
            Qt::QueuedConnection);
    });
}

void CDatabaseLogDlg::OnExport() {
    CSetExpDlg dlg(this);
    if (dlg.DoModal() != IDOK) {
        return;
    }
    const int sensor = dlg.m_nSensor;
    const std::string path =
        DesktopExportPath(m_paths.DesktopDir, "传感器" + std::to_string(sensor) + "数据", ".txt");
    // Streams the series into the file off the window's thread, then opens it here; an empty
    // table makes nothing and says nothing, but a read that failed is said.
    m_recorder.Run([this, sensor, path](RecorderJob& job) {
        const SeriesExport result = job.db.ExportSensorSeries(sensor, path, false);
        QMetaObject::invokeMethod(
            this,
            [result] {
                if (result.rows > 0 && !result.file) {
                    ShowPrompt(ExportFailureText(result.file.path, result.file.reason));
                } else if (!result.readError.empty()) {
                    ShowPrompt(result.rows > 0 ? "读取数据库中断，导出的数据不完整: " + result.readError
                                               : "读取数据库失败，未能导出数据: " + result.readError);
                } else if (result.rows > 0) {
                    OpenOnDesktop(result.file.path);
                }
            },
            Qt::QueuedConnection);
    });
}

void CDatabaseLogDlg::OnHistory() {
    if (m_history) {
        m_history->raise();
        m_history->activateWindow();
        return;
    }
    const RecorderCounts counts = m_recorder.Counts();
    if (counts.path.empty()) {
        ShowPrompt("数据库未连接，无法显示历史曲线: " + counts.reason);
        return;
    }
    m_history = new CHistoryDlg(counts.path, m_paths, this);
    m_history->setAttribute(Qt::WA_DeleteOnClose);
    m_history->ShowModeless();
}

CHistoryDlg* CDatabaseLogDlg::History() const {
    return m_history;
}

// A consistent copy on the desktop while recording goes on: made on the recorder's thread, in
// order with the rows, which wait meanwhile.
void CDatabaseLogDlg::OnBackup() {
    const RecorderCounts counts = m_recorder.Counts();
    if (counts.path.empty()) {
        ShowPrompt("数据库未连接，无法备份: " + counts.reason);
        return;
    }
    EnableItem(IDC_BACKUP, false);
    const std::string dest = DesktopExportPath(m_paths.DesktopDir, "数据库备份", ".mdb");
    m_recorder.Run([this, src = counts.path, dest](RecorderJob&) {
        int shown = -1;
        const BackupResult result = BackupDatabase(
            src, dest,
            [&](int done, int total) {
                const int percent = total > 0 ? done * 100 / total : 100;
                if (percent != shown) {
                    shown = percent;
                    QMetaObject::invokeMethod(
                        this,
                        [this, percent] {
                            ShowNotice("正在备份数据库: " + std::to_string(percent) + "%",
                                       Notice::RowsWritten);
                        },
                        Qt::QueuedConnection);
                }
            },
            false);
        QMetaObject::invokeMethod(
            this,
            [this, result] {
                EnableItem(IDC_BACKUP, true);
                if (!result) {
                    ShowNote();
                    ShowPrompt("数据库备份失败: " + result.reason);
                    return;
                }
                ShowNotice("数据库已备份到 " + result.path + " (" + std::to_string(result.rows) + "条数据)",
                           Notice::RowsWritten);
            },
            Qt::QueuedConnection);
    });
}

void CDatabaseLogDlg::ShowPublisherState(const std::string& text, bool publishing) {
    m_bPublishing = publishing;
    SetDlgItemText(IDC_PUBLISH_STATE, QString::fromStdString(text));
}

void CDatabaseLogDlg::OnPublishSettings() {
    const CIniFile config(m_paths.AppFile(kSettingsFile));
    const LoadedMqttSettings loaded = LoadMqttSettings(config);
    CPublishSetDlg dlg(*m_connectionTests, m_connectionTest, this);
    dlg.m_settings = loaded.settings;
    if (!m_connectionTest) {
        dlg.EnableItem(PublishSetDlgIds::IDC_TEST, false);
    }
    std::string refused;
    for (const std::string& text : loaded.refused) {
        refused += (refused.empty() ? "" : "\n") + text;
    }
    dlg.SetDlgItemText(PublishSetDlgIds::IDC_RESULT, QString::fromStdString(refused));
    if (dlg.DoModal() != IDOK) {
        return;
    }
    if (const FileResult saved = SaveMqttSettings(config, dlg.m_settings); !saved) {
        ShowPrompt(SaveFailureText(saved));
        return;
    }
    emit publishSettingsSaved(dlg.m_settings);
}
