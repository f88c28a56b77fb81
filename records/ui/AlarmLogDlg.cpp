#include "AlarmLogDlg.h"
#include "ZoneColours.h"

#include "AlarmList.h"
#include "AlarmLogDlgIds.h"
#include "DesktopExport.h"
#include "Prompt.h"
#include "ResourceIds.h"
#include "SensorDataFile.h"

#include <QHeaderView>
#include <QTableWidget>

using namespace AlarmLogDlgIds;

namespace {

// Rows of the zone the change went into take its colour, as on the sensor page.
QTableWidgetItem* Cell(const std::string& text, VibrationZone zone) {
    auto* item = new QTableWidgetItem(QString::fromStdString(text));
    item->setTextAlignment(Qt::AlignCenter);
    if (zone != VibrationZone::None) {
        const ChartRgb bg = ZoneColour(zone), fg = ZoneTextColour(zone);
        item->setBackground(QColor(bg.r, bg.g, bg.b));
        item->setForeground(QColor(fg.r, fg.g, fg.b));
    }
    return item;
}

} // namespace

CAlarmLogDlg::CAlarmLogDlg(RecordDatabase& db, const AppPaths& paths, QWidget* parent)
    : CDialog(IDD, parent), m_db(db), m_paths(paths) {
    MapClick(IDC_CLEAR, [this] { OnClear(); });
    MapClick(IDC_EXPORT, [this] { OnExport(); });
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
    m_strNote = GetDlgItemText(IDC_NOTE);
    RefreshAlarmList();
    return true;
}

void CAlarmLogDlg::AddAlarms(const std::vector<AlarmRecord>& alarms) {
    m_waiting.insert(m_waiting.end(), alarms.begin(), alarms.end());
    WriteWaiting();
}

void CAlarmLogDlg::OnTimer(int id) {
    if (id == kRetryTimer) {
        WriteWaiting();
    }
}

void CAlarmLogDlg::WriteWaiting() {
    if (m_waiting.empty()) {
        return;
    }
    const DatabaseResult written = m_db.AppendAlarms(m_waiting, m_waiting.size());
    if (!written) {
        m_strWaitReason = written.reason;
        ShowProblem(std::to_string(m_waiting.size()) +
                    "条报警记录暂未写入数据库，稍后重试: " + written.reason);
        if (!HasTimer(kRetryTimer)) {
            SetTimer(kRetryTimer, kRetryMs);
        }
        return;
    }
    m_waiting.clear();
    KillTimer(kRetryTimer);
    RefreshAlarmList();
}

void CAlarmLogDlg::FinishWaitingAlarms() {
    WriteWaiting();
    if (!m_waiting.empty()) {
        ShowPrompt("数据库无法写入，" + std::to_string(m_waiting.size()) +
                   "条报警记录未能保存: " + m_strWaitReason);
    }
}

void CAlarmLogDlg::ShowProblem(const std::string& text) {
    SetDlgItemText(IDC_NOTE, QString::fromStdString(text));
    if (QWidget* note = GetDlgItem(IDC_NOTE)) {
        note->setStyleSheet(QStringLiteral("color: rgb(192, 0, 0);"));
    }
}

void CAlarmLogDlg::RefreshAlarmList() {
    std::vector<AlarmRecord> latest;
    int64_t total = 0;
    std::string failure;
    if (!m_db.ReadLatestAlarms(kAlarmListRows, latest, total, &failure)) {
        ShowProblem("报警记录读取失败，列表未更新: " + failure);
        return;
    }
    if (m_waiting.empty()) {
        SetDlgItemText(IDC_NOTE, m_strNote);
        if (QWidget* note = GetDlgItem(IDC_NOTE)) {
            note->setStyleSheet(QString());
        }
    }
    SetDlgItemText(IDC_COUNT, total > 0 ? QString::number(total) : QStringLiteral("-"));
    QTableWidget* list = List();
    list->clearContents();
    list->setRowCount(static_cast<int>(latest.size()));
    for (int r = 0; r < static_cast<int>(latest.size()); ++r) {
        const AlarmRecord& a = latest[static_cast<std::size_t>(r)];
        const AlarmListRow row = FormatAlarmRow(a);
        for (int c = 0; c < kAlarmColumns; ++c) {
            list->setItem(r, c, Cell(row[static_cast<std::size_t>(c)], a.zone));
        }
    }
}

void CAlarmLogDlg::OnClear() {
    if (!AskYesNo("请确认是否清空所有报警记录")) {
        return;
    }
    if (const DatabaseResult cleared = m_db.DeleteAllAlarms(); !cleared) {
        ShowPrompt("清空报警记录失败: " + cleared.reason);
    } else {
        m_waiting.clear(); // changes from before the clear must not come back
        KillTimer(kRetryTimer);
    }
    RefreshAlarmList();
}

void CAlarmLogDlg::OnExport() {
    std::vector<std::string> lines = {AlarmExportLine(AlarmListTitles())};
    std::string failure;
    const int64_t rows = m_db.ReadAlarms(
        [&](const AlarmRecord& a) {
            lines.push_back(AlarmExportLine(FormatAlarmRow(a)));
            return true;
        },
        &failure);
    if (!failure.empty()) {
        ShowPrompt("读取报警记录失败，未能导出: " + failure);
        return;
    }
    if (rows == 0) {
        ShowPrompt("没有报警记录可导出!");
        return;
    }
    const ExportResult written =
        WriteTextLines(DesktopExportPath(m_paths.DesktopDir, "报警记录", ".txt"), lines);
    if (!written) {
        ShowPrompt(ExportFailureText(written.path, written.reason));
        return;
    }
    OpenOnDesktop(written.path);
}
