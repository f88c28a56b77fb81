// The long-term recording page (tab "长时数据记录"): switches the station's recording on and
// off, shows the current block of 22 recorded rows with the count and time range, clears the
// table and exports one sensor's recorded series. The station records; the page shows.
#pragma once

#include "AppPaths.h"
#include "Dialog.h"
#include "MqttSettings.h"
#include "PublishSetDlg.h"
#include "RecordList.h"
#include "XTPButton.h"

#include <QPointer>

#include <memory>

class CDxAlarmStatic;
class CHistoryDlg;
class JobThread;
class QTableWidget;

class CDatabaseLogDlg : public CDialog {
    Q_OBJECT
  public:
    // The page reads and clears through `recorder` (on its writer thread, results coming back by
    // value) and exports to `paths`' desktop; both outlive it.
    CDatabaseLogDlg(Recorder& recorder, const AppPaths& paths, QWidget* parent = nullptr);
    ~CDatabaseLogDlg() override;

    // The station recorded a row; `insertCount` counts its rows since the program started.
    void RowRecorded(unsigned insertCount);
    // Non-zero when the record interval is below one second: the list is rebuilt every third insert.
    void SetFastRefresh(int flag) { m_nFastRefresh = flag; }
    // Asks for the list; it is rebuilt when the read comes back.
    void RefreshRecordList();
    // What the recorder says about rows, on the window's thread.
    void TakeNotice(const RecorderNotice& notice);
    // The publisher's state in words, shown under the list; while `publishing`, "清空" says how
    // many rows the broker has not yet acknowledged.
    void ShowPublisherState(const std::string& text, bool publishing);
    // How "测试连接" of "发布设置" connects (on a thread of the page's); none disables it.
    void SetConnectionTest(CPublishSetDlg::ConnectionTest test) { m_connectionTest = std::move(test); }
    // The station's upkeep of the record file: progress in percent, a failure, its end.
    void ShowUpkeep(int percent, const std::string& failure, bool finished);

    bool IsRecording() const { return m_bRecording; }
    unsigned InsertCount() const { return m_nInsertCount; }
    std::size_t WaitingRows() const { return m_recorder.Counts().waitingRows; }
    QTableWidget* List() const;
    CHistoryDlg* History() const;

  signals:
    // "开始记录" (once the file takes rows) and "停止记录": the station records while on.
    void recordingSwitched(bool on);
    // The table was emptied: what the clear put aside is to be emptied in the background.
    void recordsCleared();
    // "发布设置" saved new [MQTT] settings: publishing goes on with these.
    void publishSettingsSaved(const MqttSettings& settings);

  protected:
    bool OnInitDialog() override;

  private:
    void FitRowsToList();
    void OnStart();
    void StartRecording();
    void OnStop();
    void OnClear();
    // Asks, with `unpublished` added to the question, and clears on "是".
    void AskAndClear(const std::string& unpublished);
    void OnExport();
    void OnHistory();
    void OnBackup();
    void OnPublishSettings();
    void ShowRecordPage(bool ok, const RecordPage& page, const std::string& failure);
    // The line under the list: the note, or in its place what happened to the database.
    enum class Notice { Note, RowsWait, RowsWritten, ReadFailed, Summaries };
    void ShowNotice(const std::string& text, Notice kind);
    void ShowNote();

    Recorder& m_recorder;
    const AppPaths& m_paths;
    bool m_bRecording = false;
    unsigned m_nInsertCount = 0;
    int m_nFastRefresh = 0;
    bool m_bReading = false;   // a read of the list is with the recorder
    bool m_bReadAgain = false; // and another was asked for meanwhile
    QString m_strNote;
    Notice m_notice = Notice::Note;
    CDxAlarmStatic* m_pIndicator = nullptr;
    CXTPButton m_btnClear;
    CXTPButton m_btnExport;
    QPointer<CHistoryDlg> m_history; // the open "历史曲线" window, if any
    CPublishSetDlg::ConnectionTest m_connectionTest;
    bool m_bPublishing = false;
    // Connection tests of "发布设置"; last: stopped and joined before the rest of the page goes.
    std::unique_ptr<JobThread> m_connectionTests;
};
