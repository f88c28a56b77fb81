// The process's life: start-up in its order, the main window run modally, then shutdown
// in its order. Needs a QApplication.
#pragma once

#include "DataDirLock.h"
#include "InstanceLock.h"

class CKorvaneApp {
  public:
    // Returns the process exit code. A second start only shows its prompt and returns 0; a
    // single-instance lock that cannot be taken, or a record folder another program (korvaned)
    // records into, shows why and returns 1.
    int Run();

  private:
    bool InitInstance();
    int ExitInstance();

    InstanceLock m_hMutex;
    bool m_bOwnLock = false;
    DataDirLock m_dataLock; // one writer per record folder, shared with korvaned
    int m_nExitCode = 0;
};

// Prompts go to standard error and are answered "no" when $KORVANE_PROMPTS is "stderr",
// so that scripts and tests can run the program without anybody at the screen.
void InstallUnattendedPrompts();
