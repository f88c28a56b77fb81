/*
 * Shows the alarm list, keeping m_shown and the table rows in step, newest first. RefreshAlarmList
 * reads the latest rows and the total on the recorder's thread and replaces both. AddWritten puts
 * freshly written alarms on top without a read. Each database job is passed to m_recorder.Run, and
 * its result comes back to the window's thread by a queued invokeMethod. m_nUnacknowledged is
 * taken from the database after each read, raised by AddWritten in between, and each change is
 * signalled. The note line switches between the saved note and a red problem text, which
 * m_bProblem tracks.
 */
#include "AlarmLogDlg.h"
#include "ZoneColours.h"

#include "AlarmList.h"
#include "AlarmLogDlgIds.h"
#include "DesktopExport.h"
#include "Prompt.h"
#include "PublishOutbox.h"
#include "ResourceIds.h"
#include "SensorDataFile.h"
#include "UnpublishedQuestion.h"

#include <QHeaderView>
#include <QTableWidget>

#include <algorithm>

using namespace AlarmLogDlgIds;

namespace {

// A row takes the colour of the zone or temperature level it entered, as on the sensor page; a
// sensor or the line lost is grey, for unknown. Rows that wait for acknowledgement are in bold
// until someone acknowledges them.
QTableWidgetItem* Cell(const std::string& text, const AlarmRecord& a, bool waiting) {
    auto* item = new QTableWidgetItem(QString::fromStdString(text));
    item->setTextAlignment(Qt::AlignCenter);
    // Offline and LineLost are checked before the zone, so those rows stay grey even when a zone
    // is set; other kinds with no zone keep the table's default colours.
    if (a.kind == AlarmKind::Offline || a.kind == AlarmKind::LineLost) {
        item->setBackground(QColor(128, 128, 128));
        item->setForeground(QColor(255, 255, 255));
    } else if (a.zone != VibrationZone::None) {
        const ChartRgb bg = ZoneColour(a.zone), fg = ZoneTextColour(a.zone);
        item->setBackground(QColor(bg.r, bg.g, bg.b));
        item->setForeground(QColor(fg.r, fg.g, fg.b));
    }
    if (waiting) {
        QFont bold = item->font();
        bold.setBold(true);
        item->setFont(bold);
    }
    return item;
}

bool Waiting(const AlarmRecord& a) {
    // A row that needs no acknowledgement never counts as waiting, whatever its acknowledged flag
    // says.
    return a.ackNeeded && !a.acknowledged;
}

} // namespace

CAlarmLogDlg::CAlarmLogDlg(Recorder& recorder, const AppPaths& paths, QWidget* parent)
    : CDialog(IDD, parent), m_recorder(recorder), m_paths(paths) {
    MapClick(IDC_CLEAR, [this] { OnClear(); });
    MapClick(IDC_EXPORT, [this] { OnExport(); });
    MapClick(IDC_ACK, [this] { OnAcknowledge(); });
    MapClick(IDC_ACK_ALL, [this] { OnAcknowledgeAll(); });
}

QTableWidget* CAlarmLogDlg::List() const {
    return Item<QTableWidget>(IDC_LIST);
}

bool CAlarmLogDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    m_btnClear.Attach(Item<QPushButton>(IDC_CLEAR));
    m_btnClear.SetIcon(QSize(16, 16), IDI_CLEAR);
    m_btnClear.SetTooltip(QStringLiteral("清除全部报警记录!"));
    m_btnExport.Attach(Item<QPushButton>(IDC_EXPORT));
    m_btnExport.SetIcon(QSize(16, 16), IDI_EXPORT);
    m_btnExport.SetTooltip(QStringLiteral("导出全部报警记录到文本文件中!"));
    m_btnAck.Attach(Item<QPushButton>(IDC_ACK));
    m_btnAck.SetTooltip(QStringLiteral("确认所选的报警记录!"));
    m_btnAckAll.Attach(Item<QPushButton>(IDC_ACK_ALL));
    m_btnAckAll.SetTooltip(QStringLiteral("确认全部待确认的报警记录!"));

    QTableWidget* list = List();
    list->setShowGrid(true);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setColumnCount(kAlarmColumns);
    QStringList titles;
    for (const std::string& t : AlarmListTitles()) {
        titles << QString::fromStdString(t);
    }
    list->setHorizontalHeaderLabels(titles);
    list->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    for (int c = 0; c < kAlarmColumns; ++c) {
        list->setColumnWidth(c, AlarmListColumnWidth(c));
    }
    list->horizontalHeader()->setStretchLastSection(true);
    // The template's note text is kept before any problem overwrites it, so ShowNote can put it
    // back.
    m_strNote = GetDlgItemText(IDC_NOTE);
    RefreshAlarmList();
    return true;
}

void CAlarmLogDlg::TakeNotice(const RecorderNotice& notice) {
    using Kind = RecorderNotice::Kind;
    switch (notice.kind) {
    case Kind::Written:
        // An empty batch is skipped, so the total and the list stay unchanged.
        if (!notice.alarms.empty()) {
            AddWritten(notice.alarms);
        }
        break;
    case Kind::AlarmsWait:
    case Kind::AlarmsDropped:
        ShowProblem(notice.text);
        break;
    case Kind::AlarmsCaughtUp:
        // Only a catch-up puts the note back; reads alone clear the red text just when nothing
        // waits (see RefreshAlarmList).
        ShowNote();
        break;
    case Kind::Imported:
        if (!notice.alarms.empty()) {
            RefreshAlarmList(); // older than what the list shows: read it again
        }
        break;
    default:
        break;
    }
}

void CAlarmLogDlg::ShowProblem(const std::string& text) {
    m_bProblem = true;
    SetDlgItemText(IDC_NOTE, QString::fromStdString(text));
    if (QWidget* note = GetDlgItem(IDC_NOTE)) {
        note->setStyleSheet(QStringLiteral("color: rgb(192, 0, 0);"));
    }
}

void CAlarmLogDlg::ShowNote() {
    m_bProblem = false;
    SetDlgItemText(IDC_NOTE, m_strNote);
    if (QWidget* note = GetDlgItem(IDC_NOTE)) {
        note->setStyleSheet(QString());
    }
}

void CAlarmLogDlg::RefreshAlarmList() {
    m_recorder.Run([this](RecorderJob& job) {
        std::vector<AlarmRecord> latest;
        int64_t total = 0;
        int64_t waiting = 0;
        std::string failure;
        // Because of &&, the waiting count is read only if the rows were read, so failure holds
        // the first error.
        const bool ok = job.db.ReadLatestAlarms(kAlarmListRows, latest, total, &failure) &&
                        job.db.UnacknowledgedAlarmCount(waiting, &failure);
        QMetaObject::invokeMethod(
            this,
            [this, ok, latest = std::move(latest), total, waiting, failure] {
                // On failure the list keeps what it showed and only the note line changes.
                if (!ok) {
                    ShowProblem("报警记录读取失败，列表未更新: " + failure);
                    return;
                }
                // A problem is cleared only when no alarms wait in the recorder, so a good read
                // cannot hide the fact that alarms still wait.
                if (m_bProblem && m_recorder.Counts().waitingAlarms == 0) {
                    ShowNote();
                }
                ShowAlarms(latest, total);
                SetUnacknowledged(waiting);
            },
            Qt::QueuedConnection);
    });
}

void CAlarmLogDlg::SetUnacknowledged(int64_t count) {
    // Emits only on a real change: two reads that both find 3 waiting emit once.
    if (count == m_nUnacknowledged) {
        return;
    }
    m_nUnacknowledged = count;
    emit unacknowledgedChanged(count);
}

void CAlarmLogDlg::SetRow(int row, const AlarmRecord& a) {
    const AlarmListRow texts = FormatAlarmRow(a);
    QTableWidget* list = List();
    for (int c = 0; c < kAlarmColumns; ++c) {
        // Every cell of a row gets the colour and bold of the whole record, so the row reads as
        // one band.
        QTableWidgetItem* cell = Cell(texts[static_cast<std::size_t>(c)], a, Waiting(a));
        // The words, the last column, can be read from anywhere in the row.
        if (!a.words.empty()) {
            cell->setToolTip(QString::fromStdString(a.words));
        }
        // The words column is left-aligned, since Cell centres every cell.
        if (c == kAlarmWordsColumn) {
            cell->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        }
        list->setItem(row, c, cell);
    }
}

void CAlarmLogDlg::ShowAlarms(const std::vector<AlarmRecord>& newestFirst, int64_t total) {
    m_nTotal = total;
    // A total of zero shows "-" rather than 0.
    SetDlgItemText(IDC_COUNT, total > 0 ? QString::number(total) : QStringLiteral("-"));
    QTableWidget* list = List();
    // clearContents keeps the row count, so setRowCount then sizes the table to the new records.
    list->clearContents();
    m_shown = newestFirst;
    list->setRowCount(static_cast<int>(m_shown.size()));
    for (int r = 0; r < static_cast<int>(m_shown.size()); ++r) {
        SetRow(r, m_shown[static_cast<std::size_t>(r)]);
    }
}

// The changes just written go on top; the list keeps the latest 100.
void CAlarmLogDlg::AddWritten(const std::vector<AlarmRecord>& oldestFirst) {
    // The total counts every written alarm, even those too many to show.
    m_nTotal += static_cast<int64_t>(oldestFirst.size());
    SetDlgItemText(IDC_COUNT, QString::number(m_nTotal));
    QTableWidget* list = List();
    const std::size_t take = std::min<std::size_t>(oldestFirst.size(), kAlarmListRows);
    // Only the newest `take` are inserted, oldest first, each at row 0, so the newest ends on top:
    // A,B,C give C,B,A. If kAlarmListRows were 100, 150 written would start at i = 50.
    for (std::size_t i = oldestFirst.size() - take; i < oldestFirst.size(); ++i) {
        list->insertRow(0);
        m_shown.insert(m_shown.begin(), oldestFirst[i]);
        SetRow(0, oldestFirst[i]);
    }
    // The table and m_shown are trimmed together, so Shown(row) keeps matching the row on screen.
    if (list->rowCount() > kAlarmListRows) {
        list->setRowCount(kAlarmListRows);
        m_shown.resize(kAlarmListRows);
    }
    // Waiting rows are counted among all written alarms, not just the ones shown.
    const auto waiting = std::count_if(oldestFirst.begin(), oldestFirst.end(), Waiting);
    SetUnacknowledged(m_nUnacknowledged + static_cast<int64_t>(waiting));
}

void CAlarmLogDlg::OnAcknowledge() {
    QTableWidget* list = List();
    const int row = list->currentRow();
    // currentRow can stay set with nothing selected, so both the row and the selection are
    // checked.
    if (row < 0 || row >= static_cast<int>(m_shown.size()) || list->selectedItems().isEmpty()) {
        ShowPrompt("请先在列表中选择要确认的报警记录!");
        return;
    }
    const AlarmRecord& a = m_shown[static_cast<std::size_t>(row)];
    // A record without a positive id is refused as well as one that isn't waiting.
    if (!Waiting(a) || a.id <= 0) {
        ShowPrompt("所选记录无需确认或已确认!");
        return;
    }
    // Only the id goes into the job, because m_shown may change before the recorder runs it.
    RunAcknowledge([id = a.id](RecordDatabase& db, int32_t now) { return db.AcknowledgeAlarm(id, now); });
}

void CAlarmLogDlg::OnAcknowledgeAll() {
    // The check uses the page's own count, with no fresh read.
    if (m_nUnacknowledged <= 0) {
        ShowPrompt("没有待确认的报警记录!");
        return;
    }
    RunAcknowledge([](RecordDatabase& db, int32_t now) { return db.AcknowledgeAllAlarms(now); });
}

// The time is the moment of the click; the database is written on the recorder's thread.
void CAlarmLogDlg::RunAcknowledge(std::function<DatabaseResult(RecordDatabase&, int32_t)> acknowledge) {
    int32_t now = 0;
    uint16_t ms = 0;
    // The moment is taken on the window's thread at the click; only its seconds part reaches the
    // database call.
    CurrentTimeStamp(now, ms);
    m_recorder.Run([this, acknowledge = std::move(acknowledge), now](RecorderJob& job) {
        const DatabaseResult done = acknowledge(job.db, now);
        QMetaObject::invokeMethod(
            this,
            [this, done] {
                if (!done) {
                    ShowPrompt("确认报警记录失败: " + done.reason);
                }
                // The list is read again even after a failure, so it shows what the database
                // really holds.
                RefreshAlarmList();
            },
            Qt::QueuedConnection);
    });
}

void CAlarmLogDlg::OnClear() {
    if (!m_bPublishing) {
        // When not publishing, the question carries no count of unpublished alarms.
        AskAndClear({});
        return;
    }
    // Counted in order with the alarms, off this thread, as the long-term page counts its rows.
    AskWithUnpublished(m_recorder, this, PublishStream::Alarm,
                       [this](const std::string& unpublished) { AskAndClear(unpublished); });
}

void CAlarmLogDlg::AskAndClear(const std::string& unpublished) {
    if (!AskYesNo("请确认是否清空所有报警记录" + unpublished)) {
        return;
    }
    // Changes handed over before the clear go with the rest, even those still waiting.
    m_recorder.Run([this](RecorderJob& job) {
        const DatabaseResult cleared = job.db.DeleteAllAlarms();
        if (cleared) {
            // The recorder discards the alarms it still holds only after the delete worked; a
            // failed delete keeps them.
            job.DiscardAlarmsBefore();
        }
        QMetaObject::invokeMethod(
            this,
            [this, cleared] {
                if (!cleared) {
                    ShowPrompt("清空报警记录失败: " + cleared.reason);
                }
                RefreshAlarmList();
            },
            Qt::QueuedConnection);
    });
}

void CAlarmLogDlg::OnExport() {
    // The path is chosen here, before the job, and the job captures it by value.
    const std::string path = DesktopExportPath(m_paths.DesktopDir, "报警记录", ".txt");
    // Streamed off the window's thread: a long record neither freezes the window nor fills memory.
    m_recorder.Run([this, path](RecorderJob& job) {
        const AlarmExport result = ExportAlarms(job.db, path);
        QMetaObject::invokeMethod(
            this,
            [result] {
                // A read error is reported first, even when a file was made, so an interrupted
                // export is never opened; then an empty table, then a file that failed.
                if (!result.readError.empty()) {
                    ShowPrompt(result.rows > 0 ? "读取报警记录中断，导出的记录不完整: " + result.readError
                                               : "读取报警记录失败，未能导出: " + result.readError);
                } else if (result.rows == 0) {
                    ShowPrompt("没有报警记录可导出!");
                } else if (!result.file) {
                    ShowPrompt(ExportFailureText(result.file.path, result.file.reason));
                } else {
                    // Reached only when rows were read without error and the file was written.
                    OpenOnDesktop(result.file.path);
                }
            },
            Qt::QueuedConnection);
    });
}
