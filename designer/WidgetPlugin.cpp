// SPDX-License-Identifier: MIT
#include "designer/WidgetPlugin.hpp"

#include <QIcon>
#include <QPainter>
#include <QPixmap>

WidgetPlugin::WidgetPlugin(Description description, Factory factory, QObject* parent)
    : QObject(parent), d_(std::move(description)), factory_(std::move(factory)) {}

QString WidgetPlugin::group() const { return QStringLiteral("Quillon"); }

// Drawn at the sizes the widget box and its list view use, so that no image file has to
// travel with the plugin.
QIcon WidgetPlugin::icon() const {
  QIcon icon;
  if (!d_.icon) return icon;
  for (const int side : {16, 22, 32, 48}) {
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    d_.icon(painter, side);
    painter.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

QString WidgetPlugin::domXml() const {
  // Object names follow Designer's rule: the class name without namespace, first letter small.
  QString object = d_.className.section(QStringLiteral("::"), -1);
  object[0] = object[0].toLower();
  return QStringLiteral(
             "<ui language=\"c++\" displayname=\"%5\">\n"
             " <widget class=\"%1\" name=\"%2\">\n"
             "  <property name=\"geometry\">\n"
             "   <rect><x>0</x><y>0</y><width>%3</width><height>%4</height></rect>\n"
             "  </property>\n"
             " </widget>\n"
             "</ui>\n")
      .arg(d_.className, object)
      .arg(d_.size.width())
      .arg(d_.size.height())
      .arg(d_.displayName.toHtmlEscaped());
}
