#pragma once
// main() of a test that runs the main window as the program starts it: the
// program's application object (its window layer, Qt's translations, the
// translucent windows watched, Tab kept to the sign-in fields) and UTF-8 as
// the local 8-bit text.
#include "GlobalApplication.h"

#include <QCoreApplication>
#include <QTextCodec>
#include <QtTest>

template <class Test>
int RunAsTheProgram(int argc, char *argv[])
{
    QCoreApplication::setAttribute(Qt::AA_UseOpenGLES, true);
    GlobalApplication app(argc, argv);
    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF-8"));
    Test test;
    return QTest::qExec(&test, argc, argv);
}
