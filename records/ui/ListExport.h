// A list box's lines as a GBK text file on the desktop, shown when written.
#pragma once

#include <string>

class QListWidget;

// Writes every line of `list`, in order, to a new desktopDir/<prefix><stamp>.txt and opens it;
// a file that cannot be written is reported with a prompt and nothing is opened.
void ExportListToDesktop(const QListWidget* list, const std::string& desktopDir, const std::string& prefix);
