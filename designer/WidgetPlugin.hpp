// SPDX-License-Identifier: MIT
#pragma once
// One control's entry in Designer's widget box: its class, header, group, short display name,
// icon, tool tip and the XML Designer places on a form, and the factory that makes an instance for the form editor
// and for QUiLoader. The properties Designer edits and saves are the widget's own
// Q_PROPERTYs. GUI thread only, as Designer calls it.

#include <QtUiPlugin/QDesignerCustomWidgetInterface>

#include <functional>

class QPainter;

class WidgetPlugin : public QObject, public QDesignerCustomWidgetInterface {
  Q_OBJECT
  Q_INTERFACES(QDesignerCustomWidgetInterface)

 public:
  using Factory = std::function<QWidget*(QWidget* parent)>;
  // Paints the widget box icon into a square of the given side, on a transparent background.
  using IconPainter = std::function<void(QPainter& painter, int side)>;

  struct Description {
    QString className;  // with its namespace, as the widget's meta-object names it
    QString displayName;  // what the widget box shows, short: the group already says Quillon
    QString includeFile;  // as a host's uic output includes it
    IconPainter icon;
    QString toolTip;
    QString whatsThis;
    QSize size;  // the size it gets when dropped on a form
  };

  WidgetPlugin(Description description, Factory factory, QObject* parent = nullptr);

  QString name() const override { return d_.className; }
  QString group() const override;
  QString toolTip() const override { return d_.toolTip; }
  QString whatsThis() const override { return d_.whatsThis; }
  QString includeFile() const override { return d_.includeFile; }
  QIcon icon() const override;
  bool isContainer() const override { return false; }
  // A new instance; never null.
  QWidget* createWidget(QWidget* parent) override { return factory_(parent); }
  bool isInitialized() const override { return initialized_; }
  void initialize(QDesignerFormEditorInterface*) override { initialized_ = true; }
  // The form XML of a freshly dropped instance: the class, an object name and the size, and
  // the display name for the widget box.
  QString domXml() const override;

 private:
  Description d_;
  Factory factory_;
  bool initialized_ = false;
};
