/*
 * Hands the process to runApplication, whose result becomes the exit code.
 */
#include <QtQml/QQmlExtensionPlugin>

#include "app/Application.h"

// A statically linked QML plugin needs this reference to be registered.
Q_IMPORT_QML_PLUGIN(TessarinePlugin)

int main(int argc, char** argv) {
    return tessarine::runApplication(argc, argv);
}
