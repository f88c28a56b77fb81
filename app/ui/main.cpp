// korvane: the monitor program. Takes no arguments.
#include "KorvaneApp.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    InstallUnattendedPrompts();
    CKorvaneApp theApp;
    return theApp.Run();
}
