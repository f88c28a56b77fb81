#include "FindSensorDlg.h"

#include "ListExport.h"
#include "Prompt.h"
#include "linkport.h"

#include <QListWidget>
#include <QProgressBar>

namespace {

constexpr int kTimerScan = 0;

constexpr int IDC_PORT = 1002;
constexpr int IDC_BAUD = 1003;
constexpr int IDC_PARITY = 1004;
constexpr int IDC_START = 1073;
constexpr int IDC_STOP = 1013;
constexpr int IDC_EXPORT = 1014;
constexpr int IDC_PROGRESS_LIST = 1056;
constexpr int IDC_RESULT_LIST = 1057;

// Free space right of the "【查找过程消息】" title, above the progress list (dialog units).
const QRect kProgressBarRect(86, 22, 304, 8);

void SetLine(uint32_t baud, uint8_t parity) { SetComm(baud, 8, 0, parity); }

} // namespace

CFindSensorDlg::CFindSensorDlg(QWidget* parent) : CDialog(157, parent), m_scan(m_bus, SetLine) {
    MapClick(IDC_START, [this] { OnStart(); });
    MapClick(IDC_STOP, [this] { OnStop(); });
    MapClick(IDC_EXPORT, [this] { OnExport(); });

    // A full scan of all rates takes over twelve minutes: show where it is.
    m_progress = new QProgressBar(this);
    m_progress->setGeometry(Units().Rect(kProgressBarRect));
    m_progress->setTextVisible(true);
    m_progress->setAlignment(Qt::AlignCenter);
    m_progress->setRange(0, 1);
    m_progress->setValue(0);
    m_progress->setFormat(QString());
}

CFindSensorDlg::~CFindSensorDlg() {
    // Ending without the close box (the owner went away) must not leave the port open either.
    if (m_scan.Running() && m_bPortOpened) {
        CloseComm();
    }
}

QListWidget* CFindSensorDlg::ProgressList() const { return Item<QListWidget>(IDC_PROGRESS_LIST); }
QListWidget* CFindSensorDlg::ResultList() const { return Item<QListWidget>(IDC_RESULT_LIST); }

bool CFindSensorDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    const QString listColour = QStringLiteral("QListWidget { background-color: rgb(196, 213, 233); }");
    for (QListWidget* list : {ProgressList(), ResultList()}) {
        if (list) {
            list->setStyleSheet(listColour);
        }
    }
    m_btnStart.Attach(Item<QPushButton>(IDC_START));
    m_btnStop.Attach(Item<QPushButton>(IDC_STOP));
    m_btnExport.Attach(Item<QPushButton>(IDC_EXPORT));
    m_btnStart.SetIcon(QSize(16, 16), 149);
    m_btnStart.SetTooltip(QStringLiteral("开始查找"));
    m_btnStop.SetIcon(QSize(16, 16), 148);
    m_btnStop.SetTooltip(QStringLiteral("停止查找"));
    m_btnExport.SetIcon(QSize(16, 16), 150);
    m_btnExport.SetTooltip(QStringLiteral("导出记录"));
    EnableItem(IDC_START, true);
    EnableItem(IDC_STOP, false);
    return true;
}

void CFindSensorDlg::DoDataExchange(CDataExchange& dx) {
    dx.CBIndex(IDC_PORT, m_nPortIndex);
    dx.CBIndex(IDC_BAUD, m_nBaudIndex);
    dx.CBIndex(IDC_PARITY, m_nParityIndex);
}

void CFindSensorDlg::OnStart() {
    UpdateData(true);
    if (m_nPortIndex <= 0) {
        return;
    }
    if (!OpenComm(m_nPortIndex, nullptr)) {
        ShowPrompt("串口打开失败，请检查端口是否正确!");
        m_bPortOpened = false;
        return;
    }
    EnableItem(IDC_START, false);
    EnableItem(IDC_STOP, true);
    for (int id : {IDC_PORT, IDC_BAUD, IDC_PARITY}) {
        EnableItem(id, false);
    }
    m_bPortOpened = true;
    ProgressList()->clear();
    ResultList()->clear();
    m_scan.Start(m_nBaudIndex, m_nParityIndex);
    ShowProgress();
    SetTimer(kTimerScan, kScanTickMs);
}

void CFindSensorDlg::OnTimer(int id) {
    if (id != kTimerScan) {
        CDialog::OnTimer(id);
        return;
    }
    const ScanTick t = m_scan.Tick();
    if (t.probed) {
        if (t.progressRestarted) {
            ProgressList()->clear();
        }
        ProgressList()->addItem(QString::fromStdString(t.line));
        if (t.hit) {
            ResultList()->addItem(QString::fromStdString(t.line));
        }
    }
    ShowProgress();
    if (t.finished) {
        OnStop();
    }
}

void CFindSensorDlg::ShowProgress() {
    const ScanProgress p = m_scan.Progress();
    m_progress->setRange(0, p.ticksTotal);
    m_progress->setValue(p.ticksDone);
    m_progress->setFormat(QString::fromStdString(FormatScanProgress(p)));
}

void CFindSensorDlg::OnStop() {
    KillTimer(kTimerScan);
    m_scan.Stop();
    if (m_bPortOpened) {
        CloseComm();
    }
    EnableItem(IDC_START, true);
    EnableItem(IDC_STOP, false);
    for (int id : {IDC_PORT, IDC_BAUD, IDC_PARITY}) {
        EnableItem(id, true);
    }
}

void CFindSensorDlg::OnExport() { ExportListToDesktop(ResultList(), "查找记录"); }

void CFindSensorDlg::OnCancel() {
    KillTimer(kTimerScan);
    m_scan.Stop();
    if (m_bPortOpened) {
        CloseComm();
    }
    CDialog::OnCancel();
}
