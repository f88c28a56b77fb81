// korvane: the monitor program. Takes no arguments.
#include "KorvaneApp.h"

#include <QApplication>

#include <clocale>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Qt adopts the user's locale; numbers in INI files, exports and chart labels keep a
    // decimal point whatever the desktop language.
    std::setlocale(LC_NUMERIC, "C");
    InstallUnattendedPrompts();
    CKorvaneApp theApp;
    return theApp.Run();
}
