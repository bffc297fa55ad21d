// SPDX-License-Identifier: MIT
#pragma once
// The Qt Designer plugin: QuillonPlayer and QuillonAudioGraph in the widget box under
// "Quillon". QUiLoader uses the same plugin to build forms that place them. GUI thread only.

#include <QtUiPlugin/QDesignerCustomWidgetInterface>

class QuillonDesignerPlugin : public QObject, public QDesignerCustomWidgetCollectionInterface {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QDesignerCustomWidgetCollectionInterface")
  Q_INTERFACES(QDesignerCustomWidgetCollectionInterface)

 public:
  explicit QuillonDesignerPlugin(QObject* parent = nullptr);

  // The player's entry, then the graph's; owned by this object.
  QList<QDesignerCustomWidgetInterface*> customWidgets() const override { return widgets_; }

 private:
  QList<QDesignerCustomWidgetInterface*> widgets_;
};
