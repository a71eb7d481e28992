#pragma once

// The client's status icon as a tray that speaks StatusNotifierItem sees it on the session bus: its tooltip
// and its pictures. Header-only, as every tests/system/tst_*.cpp is a test program of its own.

#include "PictureDifference.h"
#include "StatusIcon.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QImage>
#include <QtEndian>

namespace {

const QString ItemPath = u"/StatusNotifierItem"_qs;
const QString ItemInterface = u"org.kde.StatusNotifierItem"_qs;

QDBusMessage callItem(const QString &item, const QString &path, const QString &interface, const QString &method,
                      const QVariantList &arguments = {}) {
    QDBusMessage call = QDBusMessage::createMethodCall(item, path, interface, method);
    call.setArguments(arguments);
    return QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
}

QDBusArgument itemProperty(const QString &item, const QString &name) {
    const QDBusMessage reply =
        callItem(item, ItemPath, u"org.freedesktop.DBus.Properties"_qs, u"Get"_qs, {ItemInterface, name});
    if (reply.type() != QDBusMessage::ReplyMessage)
        return {};
    return reply.arguments().value(0).value<QDBusVariant>().variant().value<QDBusArgument>();
}

// The pictures of an icon as sent, a(iiay) with ARGB32 in network byte order.
QList<QImage> readPictures(const QDBusArgument &argument) {
    QList<QImage> pictures;
    argument.beginArray();
    while (!argument.atEnd()) {
        int width = 0;
        int height = 0;
        QByteArray bytes;
        argument.beginStructure();
        argument >> width >> height >> bytes;
        argument.endStructure();
        QImage picture(width, height, QImage::Format_ARGB32);
        if (bytes.size() == qsizetype(width) * height * 4) {
            const auto *pixels = reinterpret_cast<const quint32 *>(bytes.constData());
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    picture.setPixel(x, y, qFromBigEndian(pixels[y * width + x]));
        }
        pictures << picture;
    }
    argument.endArray();
    return pictures;
}

QString toolTipOf(const QString &item) {
    const QDBusArgument argument = itemProperty(item, u"ToolTip"_qs);
    if (argument.currentType() != QDBusArgument::StructureType)
        return {};
    QString iconName;
    QString title;
    QString description;
    argument.beginStructure();
    argument >> iconName;
    readPictures(argument);
    argument >> title >> description;
    argument.endStructure();
    return title;
}

// How far the item's icon at 22 pixels is from the state's picture; 255 when there is none.
double iconDistance(const QString &item, brimora::UpdateStatus::State state) {
    for (const QImage &picture : readPictures(itemProperty(item, u"IconPixmap"_qs))) {
        if (picture.width() == 22)
            return meanDifference(picture, brimora::ui::statusPicture(state, 22));
    }
    return 255;
}

} // namespace
