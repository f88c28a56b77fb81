/*
 * Shows request and reply lines in a list while recording is on, as a page of at most kMaxLines
 * that is emptied when full. The Record and Pause buttons switch recording, and Export, enabled
 * only while paused, writes the shown lines to a desktop file. OnInitDialog sizes the rows to fit
 * the list, then turns recording on through OnRecord.
 */
#include "LogMsgDlg.h"

#include "ListExport.h"
#include "LogMsgDlgIds.h"
#include "ResourceIds.h"

#include <QListWidget>
#include <QStyledItemDelegate>

#include <algorithm>

namespace {

using namespace LogMsgDlgIds;

// Lines as high as the style asks, but no higher than the list allows for a full fill.
class LinePitch : public QStyledItemDelegate {
  public:
    LinePitch(int maxHeight, QObject* parent) : QStyledItemDelegate(parent), m_maxHeight(maxHeight) {}
    // Caps the style's row height at the pitch given at construction; rows the style already makes
    // shorter keep their height.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(std::min(size.height(), m_maxHeight));
        return size;
    }

  private:
    int m_maxHeight;
};

} // namespace

CLogMsgDlg::CLogMsgDlg(const AppPaths& paths, QWidget* parent) : CDialog(IDD, parent), m_paths(paths) {
    m_btnRecord.Attach(Item<QPushButton>(IDC_RECORD));
    m_btnPause.Attach(Item<QPushButton>(IDC_PAUSE));
    m_btnExport.Attach(Item<QPushButton>(IDC_EXPORT));
    MapClick(IDC_RECORD, [this] { OnRecord(); });
    MapClick(IDC_PAUSE, [this] { OnPause(); });
    MapClick(IDC_EXPORT, [this] { OnExport(); });
}

QListWidget* CLogMsgDlg::List() const {
    return Item<QListWidget>(IDC_LIST);
}

bool CLogMsgDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    if (QListWidget* list = List()) {
        list->setStyleSheet(QStringLiteral("QListWidget { background-color: rgb(196, 213, 233); }"));
        // All 27 lines show at once: the page never scrolls to its newest line.
        list->ensurePolished();
        const int body = list->height() - 2 * list->frameWidth();
        list->setItemDelegate(new LinePitch(body / kMaxLines, list));
    }
    m_btnRecord.SetIconAndTooltip(IDI_START, QStringLiteral("开启记录"));
    m_btnPause.SetIconAndTooltip(IDI_STOP, QStringLiteral("暂停记录"));
    m_btnExport.SetIconAndTooltip(IDI_EXPORT_LIST, QStringLiteral("导出记录"));
    OnRecord();
    return true;
}

void CLogMsgDlg::AddLogLine(std::string text) {
    QListWidget* list = List();
    if (!m_nRecording || !list) {
        return;
    }
    // Emptied in one go rather than line by line: hours of polling keep the page small.
    if (list->count() > kMaxLines - 1) {
        list->clear();
    }
    list->addItem(QString::fromStdString(text));
}

void CLogMsgDlg::OnRecord() {
    m_nRecording = 1;
    EnableItem(IDC_RECORD, false);
    EnableItem(IDC_PAUSE, true);
    EnableItem(IDC_EXPORT, false);
}

void CLogMsgDlg::OnPause() {
    m_nRecording = 0;
    EnableItem(IDC_RECORD, true);
    EnableItem(IDC_PAUSE, false);
    EnableItem(IDC_EXPORT, true);
}

void CLogMsgDlg::OnExport() {
    ExportListToDesktop(List(), m_paths.DesktopDir, "串口通信记录");
}
