#include "designer/WidgetPlugin.hpp"

#include <QIcon>

WidgetPlugin::WidgetPlugin(Description description, Factory factory, QObject* parent)
    : QObject(parent), d_(std::move(description)), factory_(std::move(factory)) {}

QString WidgetPlugin::group() const { return QStringLiteral("Quillon"); }

QIcon WidgetPlugin::icon() const { return QIcon(); }

QString WidgetPlugin::domXml() const {
  // Object names follow Designer's rule: the class name without namespace, first letter small.
  QString object = d_.className.section(QStringLiteral("::"), -1);
  object[0] = object[0].toLower();
  return QStringLiteral(
             "<ui language=\"c++\">\n"
             " <widget class=\"%1\" name=\"%2\">\n"
             "  <property name=\"geometry\">\n"
             "   <rect><x>0</x><y>0</y><width>%3</width><height>%4</height></rect>\n"
             "  </property>\n"
             " </widget>\n"
             "</ui>\n")
      .arg(d_.className, object)
      .arg(d_.size.width())
      .arg(d_.size.height());
}
