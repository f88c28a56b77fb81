#include "KorvaneApp.h"

#include "AppPaths.h"
#include "KorvaneDlg.h"
#include "Prompt.h"
#include "Recorder.h"
#include "Skin.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
constexpr const char* kSkinFile = "office2010.cjstyles";
// The window's last rows may take longer than the service's: nobody waits on a stop time-out.
constexpr int kFinishMs = 3000;
} // namespace

int CKorvaneApp::Run() {
    switch (m_hMutex.Acquire()) {
    case InstanceLock::Result::AlreadyRunning:
        ShowPrompt("程序已经在运行中,请勿重复打开!");
        return 0; // nothing else of start-up, and no shutdown
    case InstanceLock::Result::Failed:
        // Running unguarded would let two copies share the port, the settings and the database.
        ShowPrompt("无法确认程序是否已在运行，程序未启动!\n单实例锁文件 " + m_hMutex.Error());
        return 1;
    case InstanceLock::Result::Acquired:
        m_bOwnLock = true;
        break;
    }
    InitInstance();
    return ExitInstance();
}

bool CKorvaneApp::InitInstance() {
    // The skin is delivered with the program; this run's directories are not known yet.
    LoadSkin(QString::fromStdString(DeliveredFile(kSkinFile)));
    std::string problem;
    const AppPaths paths = ResolveAppPaths(problem);
    if (!problem.empty()) {
        ShowPrompt(problem);
    }
    // Two programs recording into one file would mix two buses' rows in one table.
    if (const std::string held = m_dataLock.Acquire(paths.RecordDir, "korvane"); !held.empty()) {
        ShowPrompt(held + "，程序未启动!");
        m_nExitCode = 1;
        return false;
    }
    {
        // The window owns the record database: it closes when the window has gone.
        CKorvaneDlg dlg(paths);
        // A file that cannot take rows is said at once, with where it is and why; the window opens
        // either way, and the recording page refuses to start rather than record nothing.
        Recorder& records = dlg.Records();
        const std::string db = paths.RecordDir + "/" + kRecordDatabaseFile;
        if (!records.Open(db)) {
            ShowPrompt("数据库服务器连接失败,请检查服务器是否已经打开并保持网络连接好....!\n" + db + "\n" +
                       records.Problem());
        }
        dlg.RunAsMainWindow();
        // What the database still refuses goes to the side file the next start imports.
        if (const RecorderFinish finish = dlg.Session().Shutdown(kFinishMs); !finish.text.empty()) {
            ShowPrompt(finish.text);
        }
    }
    return false;
}

int CKorvaneApp::ExitInstance() {
    if (m_bOwnLock) {
        m_hMutex.Release();
    }
    return m_nExitCode;
}

void InstallUnattendedPrompts() {
    const char* mode = std::getenv("KORVANE_PROMPTS");
    if (!mode || std::strcmp(mode, "stderr") != 0) {
        return;
    }
    SetPromptHook([](PromptKind kind, const std::string& text) {
        std::fprintf(stderr, "korvane: %s: %s\n", kind == PromptKind::Question ? "question" : "prompt",
                     text.c_str());
        return false;
    });
}
