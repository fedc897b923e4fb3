#pragma once
// Reading other processes' state out of /proc, for tests that check what our helpers leave
// running and how.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>

#include <vector>

namespace parlivo::test {

// The fields of /proc/<pid>/stat after the process name: state, ppid, ... priority (15), nice
// (16). The name may hold spaces and parentheses, so they are read after its last ')'. Empty
// if the process is gone.
inline QList<QByteArray> procStat(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray line = stat.readAll();
    return line.mid(line.lastIndexOf(')') + 2).split(' ');
}

// The processes whose parent is `parent`.
inline std::vector<qint64> childrenOf(qint64 parent) {
    std::vector<qint64> children;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        if (!entry.front().isDigit())
            continue;
        const QList<QByteArray> fields = procStat(entry.toLongLong());
        if (fields.size() > 1 && fields[1].toLongLong() == parent)
            children.push_back(entry.toLongLong());
    }
    return children;
}

} // namespace parlivo::test
