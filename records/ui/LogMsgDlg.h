// The Modbus message page (tab "Modbus消息"): the polling cycle's request and reply
// lines as they come, at most 27 at a time; paused, the lines shown can be exported.
#pragma once

#include "AppPaths.h"
#include "Dialog.h"
#include "XTPButton.h"

#include <string>

class QListWidget;

class CLogMsgDlg : public CDialog {
    Q_OBJECT
  public:
    static constexpr int kMaxLines = 27;

    // Exports go to `paths`' desktop; `paths` outlives the page.
    explicit CLogMsgDlg(const AppPaths& paths, QWidget* parent = nullptr);

    // Shows the line unchanged while recording; dropped while paused. The 28th line
    // empties the list and starts a new fill.
    void AddLogLine(std::string text);
    bool IsRecording() const { return m_nRecording != 0; }
    QListWidget* List() const;

  protected:
    bool OnInitDialog() override;

  private:
    void OnRecord();
    void OnPause();
    void OnExport();

    const AppPaths& m_paths;
    int m_nRecording = 1;
    CXTPButton m_btnRecord;
    CXTPButton m_btnPause;
    CXTPButton m_btnExport;
};
