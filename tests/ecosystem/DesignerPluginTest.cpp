// SPDX-License-Identifier: MIT
// The Designer plugin as Designer and QUiLoader meet it: it loads as a widget collection,
// offers both controls under "Quillon", each with a short display name and an icon of its own,
// with instances of the right class, and a form that places them keeps the graph's eight
// properties through loading and saving.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QMetaProperty>
#include <QPluginLoader>
#include <QXmlStreamReader>
#include <QtDesigner/QFormBuilder>
#include <QtUiPlugin/QDesignerCustomWidgetInterface>
#include <QtUiTools/QUiLoader>
#include <memory>

#include <quillon/widgets/QuillonAudioGraph.hpp>
#include <quillon/widgets/QuillonPlayer.hpp>
#include "tests/support/TestPaths.hpp"

namespace {

using quillon::widgets::QuillonAudioGraph;
using quillon::widgets::QuillonPlayer;

const QString kPlugin = QString::fromStdString(quillon::testpaths::Library("designer/libQuillonDesigner.so"));
const QString kForm =
    QString::fromStdString((quillon::testpaths::SourceDir() / "tests" / "ecosystem" / "fixtures" / "two_controls.ui").string());

// The graph's persisted properties with the values the fixture form stores (none of them the
// creation value).
const std::pair<const char*, int> kStoredGraph[] = {
    {"GraphStyle", 0},          {"Bands", 20},         {"BandsSpace", 2},
    {"BandsWidth", 6},          {"BackgroundColor", 0x112233},
    {"AmplitudeColor", 0x0000FF}, {"FreqColor", 0xFF0000}, {"BorderStyle", 1},
};

// The display name the form XML gives the widget box.
QString DisplayNameOf(const QString& domXml) {
  QXmlStreamReader xml(domXml);
  if (xml.readNextStartElement() && xml.name() == QLatin1String("ui"))
    return xml.attributes().value("displayname").toString();
  return {};
}

QString WidgetClassOf(const QString& domXml) {
  QXmlStreamReader xml(domXml);
  while (xml.readNextStartElement()) {
    if (xml.name() == QLatin1String("widget")) return xml.attributes().value("class").toString();
  }
  return {};
}

std::unique_ptr<QWidget> LoadForm(QIODevice& device) {
  QUiLoader loader;
  // Only our plugin: the result must not depend on what else the machine has installed.
  loader.clearPluginPaths();
  loader.addPluginPath(QFileInfo(kPlugin).absolutePath());
  std::unique_ptr<QWidget> form(loader.load(&device));
  EXPECT_TRUE(form) << loader.errorString().toStdString();
  return form;
}

// QFormBuilder warns about every QWidget property of a type it cannot write (focus policy,
// cursor...); none is ours. Other messages pass.
class QuietUnsupportedPropertyWarnings {
 public:
  QuietUnsupportedPropertyWarnings() { previous_ = qInstallMessageHandler(&Filter); }
  ~QuietUnsupportedPropertyWarnings() { qInstallMessageHandler(previous_); }

 private:
  static void Filter(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (text.contains(QLatin1String("is not supported yet"))) return;
    if (previous_) previous_(type, context, text);
  }
  static inline QtMessageHandler previous_ = nullptr;
};

void ExpectStoredGraph(const QWidget& form) {
  auto* graph = form.findChild<QuillonAudioGraph*>("quillonAudioGraph");
  ASSERT_NE(graph, nullptr);
  for (const auto& [name, value] : kStoredGraph) {
    EXPECT_EQ(graph->property(name).toInt(), value) << name;
  }
  EXPECT_NE(form.findChild<QuillonPlayer*>("quillonPlayer"), nullptr);
}

TEST(DesignerPlugin, LoadsAndOffersBothControlsUnderQuillon) {
  QPluginLoader plugin(kPlugin);
  ASSERT_TRUE(plugin.load()) << plugin.errorString().toStdString();
  auto* collection = qobject_cast<QDesignerCustomWidgetCollectionInterface*>(plugin.instance());
  ASSERT_NE(collection, nullptr);

  const QList<QDesignerCustomWidgetInterface*> entries = collection->customWidgets();
  struct Expected {
    const char* className;
    const char* displayName;
  };
  const Expected expected[] = {
      {QuillonPlayer::staticMetaObject.className(), "Player"},
      {QuillonAudioGraph::staticMetaObject.className(), "Audio Graph"},
  };
  QList<QImage> icons;
  ASSERT_EQ(entries.size(), 2);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(expected[i].className);
    QDesignerCustomWidgetInterface& entry = *entries[i];
    EXPECT_EQ(entry.name(), QLatin1String(expected[i].className));
    EXPECT_EQ(entry.group(), QLatin1String("Quillon"));
    // The header a host's uic output includes: the installed umbrella, the one a host needs.
    EXPECT_EQ(entry.includeFile(), QLatin1String("quillon/quillon.hpp"));
    EXPECT_EQ(DisplayNameOf(entry.domXml()), QLatin1String(expected[i].displayName));
    // An icon of its own at the widget box's sizes, with something drawn on it.
    const QIcon icon = entry.icon();
    ASSERT_FALSE(icon.isNull());
    for (const int side : {16, 32}) {
      const QImage image = icon.pixmap(side, side).toImage();
      EXPECT_EQ(image.size(), QSize(side, side));
      int opaque = 0;
      for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) opaque += qAlpha(image.pixel(x, y)) > 128;
      EXPECT_GT(opaque, side * side / 4) << side;
      EXPECT_LT(opaque, side * side) << side;
    }
    icons.append(icon.pixmap(32, 32).toImage());
    EXPECT_FALSE(entry.isContainer());
    // The form XML names the class the widget box registers, or Designer cannot place it.
    EXPECT_EQ(WidgetClassOf(entry.domXml()), entry.name());
    std::unique_ptr<QWidget> widget(entry.createWidget(nullptr));
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(QLatin1String(widget->metaObject()->className()), entry.name());
  }
  EXPECT_NE(icons[0], icons[1]) << "both controls have the same icon";
}

TEST(DesignerPlugin, GraphPropertiesAreEditableAndSaved) {
  // Designer shows a property in its editor when it is designable and writes it to the form
  // when it is stored.
  const QMetaObject& meta = QuillonAudioGraph::staticMetaObject;
  QuillonAudioGraph graph;
  for (const auto& [name, value] : kStoredGraph) {
    SCOPED_TRACE(name);
    const int index = meta.indexOfProperty(name);
    ASSERT_GE(index, 0);
    const QMetaProperty p = meta.property(index);
    EXPECT_TRUE(p.isDesignable());
    EXPECT_TRUE(p.isStored());
    EXPECT_TRUE(p.isWritable());
    EXPECT_TRUE(p.write(&graph, value));
    EXPECT_EQ(p.read(&graph).toInt(), value);
  }
}

TEST(DesignerPlugin, FormKeepsGraphPropertiesThroughLoadAndSave) {
  QFile file(kForm);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << kForm.toStdString();
  std::unique_ptr<QWidget> form = LoadForm(file);
  ASSERT_TRUE(form);
  ExpectStoredGraph(*form);

  // Saved again as Designer's form builder writes it, then loaded once more.
  QFormBuilder builder;
  builder.clearPluginPaths();
  builder.addPluginPath(QFileInfo(kPlugin).absolutePath());
  QBuffer saved;
  ASSERT_TRUE(saved.open(QIODevice::WriteOnly));
  {
    QuietUnsupportedPropertyWarnings quiet;
    builder.save(&saved, form.get());
  }
  saved.close();
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  std::unique_ptr<QWidget> reloaded = LoadForm(saved);
  ASSERT_TRUE(reloaded) << saved.data().toStdString();
  ExpectStoredGraph(*reloaded);
}

}  // namespace
