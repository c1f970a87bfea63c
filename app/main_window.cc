/*
 * Builds the program's Qt window from four stacked parts: the link, folder and name controls in a
 * grid, a finished-download box that starts hidden, the download list with its progress-bar
 * column, row buttons and context-menu actions, and a status strip. ShowRows puts new rows into
 * the list and keeps them in rows_. UpdateRowButtons reads rows_ to enable the actions and buttons
 * for the selected row, so rows_ must be set before it runs. Closing, activation and drag-and-drop
 * go through the callbacks closeGuard_, dropAccepts_ and drop_, and an unset callback refuses.
 * Edit, Button and Widget turn a Control value into its widget.
 */
#include "app/main_window.h"

#include <algorithm>
#include <type_traits>

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QApplication>
#include <QGridLayout>
#include <QHeaderView>
#include <QStyledItemDelegate>
#include <QIcon>
#include <QMimeData>
#include <QPainter>
#include <QSignalBlocker>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QWindow>

#include "app/download_list.h"
#include "app/downloader_app.h"
#include "app/window_face.h"

namespace zorvane::app {
namespace {

// The window's outer rectangle, frame included. The constructor uses its size as a first guess,
// and FitOuterRectangle later takes the frame off.
constexpr QRect kOuterRectangle(kWindowLeft, kWindowTop, kWindowWidth, kWindowHeight);
constexpr int kStatusBarHeight = 20;
// The window's texts are UTF-8 byte strings, and this turns each one into a QString.
QString T(const char* text) { return QString::fromUtf8(text); }

// The text of a drag: its plain text, else its first address.
QString DraggedText(const QMimeData* data) {
  if (!data) return {};
  // Plain text wins over addresses, so a drag that carries both gives its text. With neither, the
  // result is an empty string, which the drop callbacks then judge.
  if (data->hasText()) return data->text();
  if (data->hasUrls() && !data->urls().isEmpty()) return data->urls().first().toString();
  return {};
}

// Role of the progress column's percentage.
constexpr int kPercentRole = Qt::UserRole + 1;
// The row id is stored on column 0's item and read back by SelectedRow. kPercentRole sits one
// above it, so both fit on the same row without clashing with Qt's own roles.
constexpr int kIdRole = Qt::UserRole;

// The progress column as a bar with its percentage.
class ProgressDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // Draws in two passes: first the ordinary item background, so selection and focus look as in the
  // other columns, then a style progress bar inset 2 pixels on every side, showing the cell's
  // display text.
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    QStyleOptionProgressBar bar;
    bar.rect = option.rect.adjusted(2, 2, -2, -2);
    bar.minimum = 0;
    bar.maximum = 100;
    // The percent comes from kPercentRole as ShowRows sets it, and an unset value reads as 0.
    bar.progress = index.data(kPercentRole).toInt();
    bar.text = index.data(Qt::DisplayRole).toString();
    bar.textVisible = true;
    bar.textAlignment = Qt::AlignCenter;
    bar.state = option.state | QStyle::State_Horizontal;
    bar.palette = option.palette;
    bar.fontMetrics = option.fontMetrics;
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    // The selection's colour behind the bar, as in the other columns.
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    // Cleared so the display text is not drawn twice, once by the item and once inside the bar.
    cell.text.clear();
    style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);
    style->drawControl(QStyle::CE_ProgressBar, &bar, painter, widget);
  }
};

// Creates a child control and gives it an object name. It sets the text only for types that have
// setText: the if constexpr keeps that call out of the QProgressBar, QFrame, QSpinBox and
// QTreeWidget instantiations, so those compile.
template <typename T>
T* Make(QWidget* parent, const char* name, const QString& text = {}) {
  auto* control = new T(parent);
  control->setObjectName(QString::fromUtf8(name));
  if constexpr (!std::is_same_v<T, QProgressBar> && !std::is_same_v<T, QFrame> &&
                !std::is_same_v<T, QSpinBox> && !std::is_same_v<T, QTreeWidget>) {
    control->setText(text);
  }
  return control;
}

}  // namespace

// Every control is created before the layouts that place it. The final resize and move come last,
// so that minimumSizeHint reflects the finished layouts.
MainWindow::MainWindow() {
  setObjectName(QStringLiteral("窗口"));
  setWindowTitle(T(kWindowTitle));
  setWindowIcon(QIcon(QStringLiteral(":/zorvane.svg")));

  标签1 = Make<QLabel>(this, "标签1", T(kLinkLabel));
  编辑框_分享链接 = Make<QLineEdit>(this, "编辑框_分享链接");
  编辑框_下载链接 = Make<QLineEdit>(this, "编辑框_下载链接");
  标签2 = Make<QLabel>(this, "标签2", T(kFolderLabel));
  编辑框_保存路径 =
      Make<QLineEdit>(this, "编辑框_保存路径", T(kSavePathPlaceholder));
  按钮_选择目录 = Make<QPushButton>(this, "按钮_选择目录", T(kChooseFolderText));
  标签3 = Make<QLabel>(this, "标签3", T(kNameLabel));
  编辑框_文件名 = Make<QLineEdit>(this, "编辑框_文件名");
  按钮_开始下载 = Make<QPushButton>(this, "按钮_开始下载", T(kStartText));
  按钮_打开目录 = Make<QPushButton>(this, "按钮_打开目录", T(kOpenFolderText));
  标签4 = Make<QLabel>(this, "标签4", T(kProgressLabel));
  进度条1 = Make<QProgressBar>(this, "进度条1");

  // Only the program writes the folder.
  编辑框_保存路径->setEnabled(false);
  // Nothing reads the argument box: it holds the first argument, unseen and
  // out of the tab order.
  编辑框_下载链接->hide();
  编辑框_下载链接->setFocusPolicy(Qt::NoFocus);
  进度条1->setRange(0, 100);
  进度条1->setValue(0);
  进度条1->setTextVisible(false);
  // Enter on a focused button presses it, as Space does.
  for (QPushButton* button : {按钮_选择目录, 按钮_开始下载, 按钮_打开目录}) {
    button->setAutoDefault(true);
  }

  // The boxes take the width the window gives; labels and buttons keep theirs.
  auto* controls = new QGridLayout;
  controls->setContentsMargins(8, 13, 6, 10);
  controls->setHorizontalSpacing(8);
  controls->setVerticalSpacing(14);
  controls->addWidget(标签1, 0, 0);
  controls->addWidget(编辑框_分享链接, 0, 1, 1, 3);
  controls->addWidget(标签2, 1, 0);
  controls->addWidget(编辑框_保存路径, 1, 1, 1, 2);
  controls->addWidget(按钮_选择目录, 1, 3);
  controls->addWidget(标签3, 2, 0);
  controls->addWidget(编辑框_文件名, 2, 1);
  controls->addWidget(按钮_开始下载, 2, 2);
  controls->addWidget(按钮_打开目录, 2, 3);
  controls->addWidget(标签4, 3, 0);
  controls->addWidget(进度条1, 3, 1, 1, 3);
  controls->setColumnStretch(1, 1);

  // The finished download: its name and folder, read-only and showing their
  // start, with the whole in the tooltip; its buttons; a close button.
  完成框 = Make<QFrame>(this, "完成框");
  完成框->setFrameStyle(QFrame::StyledPanel | QFrame::Raised);
  完成框_文件名 = Make<QLineEdit>(完成框, "完成框_文件名");
  完成框_文件夹 = Make<QLineEdit>(完成框, "完成框_文件夹");
  按钮_打开文件 = Make<QPushButton>(完成框, "按钮_打开文件", T(kOpenFileText));
  按钮_打开所在文件夹 =
      Make<QPushButton>(完成框, "按钮_打开所在文件夹", T(kOpenContainingFolderText));
  按钮_关闭完成框 = Make<QToolButton>(完成框, "按钮_关闭完成框", T(kCloseBoxText));
  按钮_关闭完成框->setToolTip(T(kCloseBoxTip));
  按钮_关闭完成框->setAutoRaise(true);
  for (QLineEdit* field : {完成框_文件名, 完成框_文件夹}) {
    field->setReadOnly(true);
    // ClickFocus keeps the read-only fields out of the Tab chain while a click can still select
    // their text for copying.
    field->setFocusPolicy(Qt::ClickFocus);
  }
  for (QPushButton* button : {按钮_打开文件, 按钮_打开所在文件夹}) button->setAutoDefault(true);
  auto* finished = new QGridLayout(完成框);
  finished->setContentsMargins(6, 4, 4, 4);
  finished->setHorizontalSpacing(6);
  finished->setVerticalSpacing(4);
  finished->addWidget(new QLabel(T(kSavedLabel), 完成框), 0, 0);
  finished->addWidget(完成框_文件名, 0, 1);
  finished->addWidget(按钮_打开文件, 0, 2);
  finished->addWidget(按钮_关闭完成框, 0, 3, Qt::AlignTop);
  finished->addWidget(new QLabel(T(kSavedFolderLabel), 完成框), 1, 0);
  finished->addWidget(完成框_文件夹, 1, 1);
  finished->addWidget(按钮_打开所在文件夹, 1, 2);
  finished->setColumnStretch(1, 1);
  // A hidden widget takes no room in its layout, so until it is shown the list sits right below
  // the controls.
  完成框->hide();
  auto* finishedPlace = new QHBoxLayout;
  finishedPlace->setContentsMargins(8, 0, 6, 8);
  finishedPlace->addWidget(完成框);

  // The download list: a header with its setting and 加入列表, the rows,
  // and the buttons of the selected row.
  标签_下载列表 = Make<QLabel>(this, "标签_下载列表", T(kListLabel) + QStringLiteral("："));
  标签_同时下载 = Make<QLabel>(this, "标签_同时下载", T(kAtOnceLabel));
  数值框_同时下载 = Make<QSpinBox>(this, "数值框_同时下载");
  // The lower bound of 1 means a count of zero downloads at once cannot be entered.
  数值框_同时下载->setRange(1, kAtOnceLimit);
  标签_同时下载->setBuddy(数值框_同时下载);
  按钮_加入列表 = Make<QPushButton>(this, "按钮_加入列表", T(kAddToListText));
  列表_下载 = Make<QTreeWidget>(this, "列表_下载");
  // Columns are then addressed by number 0 to 4: column 0 stretches, column 2 holds the progress
  // bar, and ShowRows writes five texts per row.
  列表_下载->setColumnCount(static_cast<int>(kListColumns.size()));
  QStringList headers;
  for (const char* header : kListColumns) headers << T(header);
  列表_下载->setHeaderLabels(headers);
  列表_下载->setRootIsDecorated(false);
  列表_下载->setUniformRowHeights(true);
  列表_下载->setAllColumnsShowFocus(true);
  列表_下载->setSelectionMode(QAbstractItemView::SingleSelection);
  列表_下载->setTextElideMode(Qt::ElideMiddle);
  // The delegate is parented to the list, which deletes it; the view itself does not take
  // ownership of a delegate.
  列表_下载->setItemDelegateForColumn(2, new ProgressDelegate(列表_下载));
  // The header and four rows at least.
  列表_下载->setMinimumHeight(列表_下载->fontMetrics().height() * 7 + 8);
  QHeaderView* header = 列表_下载->header();
  header->setStretchLastSection(false);
  header->setSectionResizeMode(0, QHeaderView::Stretch);
  for (int column = 1; column < 5; ++column) {
    header->setSectionResizeMode(column, QHeaderView::Fixed);
  }
  const QFontMetrics metrics = 列表_下载->fontMetrics();
  // Each fixed column is sized to a sample of its widest expected text plus padding, so that text
  // is not elided, and column 0 takes whatever width is left.
  header->resizeSection(1, metrics.horizontalAdvance(QStringLiteral("999.99Mb")) + 14);
  header->resizeSection(2, metrics.horizontalAdvance(QStringLiteral("100%")) + 40);
  header->resizeSection(3, metrics.horizontalAdvance(T("999.99kb/秒")) + 14);
  header->resizeSection(4, metrics.horizontalAdvance(T("已暂停")) + 16);
  按钮_暂停 = Make<QPushButton>(this, "按钮_暂停", T(kPauseText));
  按钮_继续 = Make<QPushButton>(this, "按钮_继续", T(kContinueText));
  按钮_打开 = Make<QPushButton>(this, "按钮_打开", T(kOpenText));
  按钮_删除 = Make<QPushButton>(this, "按钮_删除", T(kRemoveText));
  for (QPushButton* button : {按钮_加入列表, 按钮_暂停, 按钮_继续, 按钮_打开, 按钮_删除}) {
    button->setAutoDefault(true);
  }
  // The actions are added to the list itself, so with ActionsContextMenu they form its right-click
  // menu. The buttons below only trigger them, so each command has a single action to enable and
  // connect.
  const auto action = [this](const char* name, const char* text) {
    auto* made = new QAction(T(text), 列表_下载);
    made->setObjectName(T(name));
    列表_下载->addAction(made);
    return made;
  };
  动作_暂停 = action("动作_暂停", kPauseText);
  动作_继续 = action("动作_继续", kContinueText);
  动作_打开 = action("动作_打开", kOpenText);
  动作_打开所在文件夹 = action("动作_打开所在文件夹", kOpenContainingFolderText);
  动作_删除 = action("动作_删除", kRemoveText);
  列表_下载->setContextMenuPolicy(Qt::ActionsContextMenu);
  for (auto [button, made] : {std::pair{按钮_暂停, 动作_暂停}, std::pair{按钮_继续, 动作_继续},
                              std::pair{按钮_打开, 动作_打开}, std::pair{按钮_删除, 动作_删除}}) {
    // 动作_打开所在文件夹 gets no button here and is reached only from the context menu.
    connect(button, &QPushButton::clicked, made, &QAction::trigger);
  }
  connect(列表_下载, &QTreeWidget::itemSelectionChanged, this, &MainWindow::UpdateRowButtons);
  // A finished row opens with a double click.
  connect(列表_下载, &QTreeWidget::itemActivated, this, [this] {
    // itemActivated comes on a double click or Enter, and opens only when the selected row is
    // openable; otherwise it does nothing.
    if (动作_打开->isEnabled()) 动作_打开->trigger();
  });
  auto* listHeader = new QHBoxLayout;
  listHeader->addWidget(标签_下载列表);
  listHeader->addStretch(1);
  listHeader->addWidget(标签_同时下载);
  listHeader->addWidget(数值框_同时下载);
  listHeader->addWidget(按钮_加入列表);
  auto* rowButtons = new QHBoxLayout;
  rowButtons->addWidget(按钮_暂停);
  rowButtons->addWidget(按钮_继续);
  rowButtons->addWidget(按钮_打开);
  rowButtons->addWidget(按钮_删除);
  rowButtons->addStretch(1);
  auto* listPlace = new QVBoxLayout;
  listPlace->setContentsMargins(8, 0, 6, 8);
  listPlace->setSpacing(4);
  listPlace->addLayout(listHeader);
  listPlace->addWidget(列表_下载, 1);
  listPlace->addLayout(rowButtons);
  // rows_ is still empty here, so every row action and row button starts out disabled.
  UpdateRowButtons();

  状态条1 = new QWidget(this);
  状态条1->setObjectName(QStringLiteral("状态条1"));
  状态条1->setFixedHeight(kStatusBarHeight);
  auto* parts = new QHBoxLayout(状态条1);
  parts->setContentsMargins(0, 0, 0, 0);
  parts->setSpacing(0);
  // A part with a widest sample gets a minimum width for that sample plus both frame sides and 4
  // pixels, and shares any extra width equally (stretch 1). A part with an empty sample keeps its
  // natural size.
  for (int part = 0; part < kStatusPartCount; ++part) {
    auto* label = new QLabel(QString::fromUtf8(kStatusCaptions[part]), 状态条1);
    label->setObjectName(QStringLiteral("状态条1_%1").arg(part));
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    const QString widest = QString::fromUtf8(kStatusWidestFigures[part]);
    if (!widest.isEmpty()) {
      label->setMinimumWidth(label->fontMetrics().horizontalAdvance(widest) +
                             2 * label->frameWidth() + 4);
      parts->addWidget(label, 1);
    } else {
      parts->addWidget(label, 0);
    }
    statusParts_[part] = label;
  }

  auto* window = new QVBoxLayout(this);
  window->setContentsMargins(0, 0, 0, 0);
  window->setSpacing(0);
  window->addLayout(controls);
  window->addLayout(finishedPlace);
  // The list is the only part with a stretch factor, so it takes any extra height, and the status
  // strip stays at the bottom.
  window->addLayout(listPlace, 1);
  window->addWidget(状态条1);
  // Below its layout's minimum the window cannot shrink: nothing is hidden
  // or covered.
  window->setSizeConstraint(QLayout::SetMinimumSize);

  // The long folder shows its start; the whole of it is in the tooltip.
  connect(编辑框_保存路径, &QLineEdit::textChanged, this, [this](const QString& folder) {
    编辑框_保存路径->setToolTip(folder);
    编辑框_保存路径->setCursorPosition(0);
  });

  // The chain follows the screen: top controls, the finished box's buttons, then the list header,
  // the list and the row buttons. The hidden, disabled and click-focus boxes stay out of it.
  setTabOrder(编辑框_分享链接, 按钮_选择目录);
  setTabOrder(按钮_选择目录, 编辑框_文件名);
  setTabOrder(编辑框_文件名, 按钮_开始下载);
  setTabOrder(按钮_开始下载, 按钮_打开目录);
  setTabOrder(按钮_打开目录, 按钮_打开文件);
  setTabOrder(按钮_打开文件, 按钮_打开所在文件夹);
  setTabOrder(按钮_打开所在文件夹, 按钮_关闭完成框);
  setTabOrder(按钮_关闭完成框, 数值框_同时下载);
  setTabOrder(数值框_同时下载, 按钮_加入列表);
  setTabOrder(按钮_加入列表, 列表_下载);
  setTabOrder(列表_下载, 按钮_暂停);
  setTabOrder(按钮_暂停, 按钮_继续);
  setTabOrder(按钮_继续, 按钮_打开);
  setTabOrder(按钮_打开, 按钮_删除);

  // A link dropped onto the link box replaces its text, as one dropped
  // anywhere else on the window does.
  setAcceptDrops(true);
  // With the edit's own drop handling off, its drag events go to the window, whose handlers below
  // decide.
  编辑框_分享链接->setAcceptDrops(false);

  时钟1 = new QTimer(this);
  时钟1->setObjectName(QStringLiteral("时钟1"));

  // The size never goes below minimumSizeHint, so a hint taller than kWindowHeight wins. This is
  // the client size; FitOuterRectangle corrects it for the frame.
  resize(kOuterRectangle.size().expandedTo(minimumSizeHint()));
  move(kOuterRectangle.topLeft());
}

// Makes the frame match kOuterRectangle: the client size is the rectangle less the frame margins,
// but never below the layout's minimum. With no native window the margins stay zero. Example: a
// 600x400 rectangle with 1-pixel sides, a 30-pixel title and a 1-pixel bottom gives 598x369.
void MainWindow::FitOuterRectangle() {
  QMargins frame;
  if (QWindow* handle = windowHandle()) frame = handle->frameMargins();
  const QSize least = minimumSize().expandedTo(minimumSizeHint());
  const int width =
      std::max(least.width(), kOuterRectangle.width() - frame.left() - frame.right());
  const int height =
      std::max(least.height(), kOuterRectangle.height() - frame.top() - frame.bottom());
  resize(width, height);
  // On a top-level widget, move places the frame's corner, so the outer rectangle's corner is
  // kept.
  move(kOuterRectangle.topLeft());
}

void MainWindow::ShowRows(const std::vector<ListRow>& rows) {
  // The selected id is read before anything changes, and the selection is restored by id, not by
  // position.
  const int selected = SelectedRow();
  // rows_ is replaced before the trimming below, because deleting a selected item emits
  // itemSelectionChanged and UpdateRowButtons then reads rows_.
  rows_ = rows;
  // Items are kept where the rows are the same, so that a tick does not
  // reset the view's scrolling or the open context menu.
  while (列表_下载->topLevelItemCount() > static_cast<int>(rows.size())) {
    delete 列表_下载->takeTopLevelItem(列表_下载->topLevelItemCount() - 1);
  }
  {
    // Blocked so itemSelectionChanged does not fire for each item rewritten; UpdateRowButtons runs
    // once afterwards instead.
    const QSignalBlocker quiet(列表_下载);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      QTreeWidgetItem* item = 列表_下载->topLevelItem(static_cast<int>(i));
      if (!item) item = new QTreeWidgetItem(列表_下载);
      const ListRow& row = rows[i];
      item->setData(0, kIdRole, row.id);
      for (int column = 0; column < 5; ++column) {
        item->setText(column, row.texts[static_cast<std::size_t>(column)]);
      }
      // Column 0 elides in the middle when narrow, so its full text is also its tooltip.
      item->setToolTip(0, row.texts[0]);
      item->setData(2, kPercentRole, row.percent);
      for (int column = 1; column < 5; ++column) item->setTextAlignment(column, Qt::AlignCenter);
      // If the selected row's id is no longer among the rows, nothing stays selected.
      item->setSelected(row.id == selected);
    }
  }
  UpdateRowButtons();
}

int MainWindow::SelectedRow() const {
  const QList<QTreeWidgetItem*> items = 列表_下载->selectedItems();
  // Single selection means the first item is the only one, and 0 stands for no selection.
  return items.isEmpty() ? 0 : items.first()->data(0, kIdRole).toInt();
}

// Looks the selected id up in rows_ and enables each action from that row's flags. Open-folder and
// remove need only a selected row. Each button copies its action's state, so the two never
// disagree.
void MainWindow::UpdateRowButtons() {
  const int id = SelectedRow();
  const ListRow* row = nullptr;
  for (const ListRow& candidate : rows_) {
    if (candidate.id == id) row = &candidate;
  }
  动作_暂停->setEnabled(row && row->canPause);
  动作_继续->setEnabled(row && row->canContinue);
  动作_打开->setEnabled(row && row->canOpen);
  动作_打开所在文件夹->setEnabled(row != nullptr);
  动作_删除->setEnabled(row != nullptr);
  按钮_暂停->setEnabled(动作_暂停->isEnabled());
  按钮_继续->setEnabled(动作_继续->isEnabled());
  按钮_打开->setEnabled(动作_打开->isEnabled());
  按钮_删除->setEnabled(动作_删除->isEnabled());
}

// A Control that names no line edit gives nullptr here; Button does the same for buttons. Widget
// tries the edits first, so a Control in neither map gives nullptr.
QLineEdit* MainWindow::Edit(Control control) const {
  switch (control) {
    case Control::编辑框_分享链接: return 编辑框_分享链接;
    case Control::编辑框_下载链接: return 编辑框_下载链接;
    case Control::编辑框_保存路径: return 编辑框_保存路径;
    case Control::编辑框_文件名: return 编辑框_文件名;
    default: return nullptr;
  }
}

QPushButton* MainWindow::Button(Control control) const {
  switch (control) {
    case Control::按钮_选择目录: return 按钮_选择目录;
    case Control::按钮_开始下载: return 按钮_开始下载;
    case Control::按钮_打开目录: return 按钮_打开目录;
    default: return nullptr;
  }
}

QWidget* MainWindow::Widget(Control control) const {
  if (QLineEdit* edit = Edit(control)) return edit;
  return Button(control);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  // A closeGuard_ that returns false keeps the window open. Otherwise closing is emitted before
  // the base handler accepts the event, so its listeners run while the window still exists.
  if (closeGuard_ && !closeGuard_()) {
    event->ignore();
    return;
  }
  emit closing();
  QWidget::closeEvent(event);
}

void MainWindow::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Emitted only when the window gains activation, not when it loses it.
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) emit activated();
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
  // The drag's text is judged on entering and again on each move, so an unset dropAccepts_, or one
  // that returns false, shows the drop as refused.
  if (dropAccepts_ && dropAccepts_(DraggedText(event->mimeData()))) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

void MainWindow::dragMoveEvent(QDragMoveEvent* event) {
  if (dropAccepts_ && dropAccepts_(DraggedText(event->mimeData()))) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

void MainWindow::dropEvent(QDropEvent* event) {
  // drop_ both acts on the text and reports success; a false result ignores the event, so the
  // drag's source sees no completed action.
  if (drop_ && drop_(DraggedText(event->mimeData()))) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}


}  // namespace zorvane::app
