// Reaches the window's widgets by object name, as the user sees them.
#ifndef WINDOWCHILD_H
#define WINDOWCHILD_H

#include <QPushButton>
#include <QString>
#include <QWidget>
#include <QtGlobal>

template <typename T> T *child(QWidget &w, const char *name)
{
    T *found = w.findChild<T *>(QString::fromLatin1(name));
    if (!found)
        qFatal("the window has no %s", name);
    return found;
}

inline void click(QWidget &w, const char *button) { child<QPushButton>(w, button)->click(); }

#endif
