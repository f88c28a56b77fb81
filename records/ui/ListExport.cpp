#include "ListExport.h"

#include "DesktopExport.h"
#include "Prompt.h"
#include "SensorDataFile.h"

#include <QListWidget>

void ExportListToDesktop(const QListWidget* list, const std::string& desktopDir, const std::string& prefix) {
    std::vector<std::string> lines;
    if (list) {
        for (int i = 0; i < list->count(); ++i) {
            lines.push_back(list->item(i)->text().toStdString());
        }
    }
    const ExportResult written = WriteTextLines(DesktopExportPath(desktopDir, prefix, ".txt"), lines);
    if (!written) {
        // Opening a file that was never written would only show the viewer's own error.
        ShowPrompt(ExportFailureText(written.path, written.reason));
        return;
    }
    OpenOnDesktop(written.path);
}
