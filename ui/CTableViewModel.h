// CTableViewModel: the one table model behind every list window. Rows are
// records the model owns, columns are their fields, cells are formatted by
// field type, fresh record lists are merged in on the GUI thread or on a
// background thread, and a simple filter hides rows of the bound view.
// Widget columns get live cell widgets through the delegates, whose reports
// reach windows as the model's signals (combo-box cells may instead be
// painted, their editor opened when the user comes to the cell); the other
// cells go through the view's text cell delegate, which the model's column
// sizing asks once per distinct cell look; the user's choice of columns is kept
// in a layout file; a context menu is built from the model's entries.
//
// The model, its slots and its view live on the GUI thread. Its threads see
// only copies of the row pointers taken there, and a record removed while a
// thread may still read it is freed once that thread's results are in; their
// results are applied on the GUI thread to records that are still rows.
#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QHash>
#include <QHeaderView>
#include <QList>
#include <QMap>
#include <QModelIndex>
#include <QMutex>
#include <QIcon>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTableView>
#include <QVariant>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <unordered_map>
#include <vector>

#include "KivraneContainer.h"
#include "KivraneList.h"
#include "TableModelThreads.h"
#include "uiMetaTypes.h"

class QAction;
class QComboBox;
class QKeyEvent;
class QMenu;
class QWidget;
class MyQSortFilterProxyModel;
class MenuEventFilter;
class TextCellDelegate;

// Column flags.
enum {
    TABLE_COLUMN_ALIGN_LEFT = 0x1,
    TABLE_COLUMN_ALIGN_CENTRE = 0x2,
    TABLE_COLUMN_ALIGN_RIGHT = 0x4,
    TABLE_COLUMN_DISPLAY_CALLBACK = 0x10, // the display text comes from the display callback
    TABLE_COLUMN_FIXED = 0x20,            // never offered in the column chooser
    TABLE_COLUMN_VISIBLE = 0x40,          // shown by default
    TABLE_COLUMN_PAINTED_PROGRESS = 0x80,
    TABLE_COLUMN_NUMERIC = 0x100, // added to integer columns without 0x10; nothing depends on it
    TABLE_COLUMN_COMBO_BOX = 0x800,
    TABLE_COLUMN_SPIN_BOX = 0x1000,
    TABLE_COLUMN_CHECK_BOX = 0x2000,
    TABLE_COLUMN_PROGRESS_BAR = 0x4000,
    TABLE_COLUMN_PUSH_BUTTON = 0x8000,
    TABLE_COLUMN_SLIDER = 0x10000,
    TABLE_COLUMN_LABEL = 0x20000,
    TABLE_COLUMN_WIDGETS = 0x800 | 0x1000 | 0x2000 | 0x4000 | 0x8000 | 0x10000 | 0x20000,
};

// Item data roles beyond Qt's own.
enum {
    TABLE_ROLE_SORT = 256,         // typed sort value
    TABLE_ROLE_PROGRESS = 257,     // progress percentage (display callback)
    TABLE_ROLE_GRADIENT_TOP = 258, // gradient top colour
    TABLE_ROLE_GRADIENT_BOTTOM = 259,
};

// One column, made by addColumn and owned by the model.
struct TableViewColumn {
    QString header; // may hold line breaks
    QString tooltip;
    uint32_t fieldId = 0;
    uint32_t flags = 0;
    bool hidden = false;
    bool widgetCell = false;
    bool gradientSet = false;
    QColor gradientTop;
    QColor gradientBottom;
};

// One column as a window lists it for setupView: the field, the header
// (Latin-1) and the column flags.
struct TableColumnSpec {
    uint32_t fieldId;
    const char *header;
    uint32_t flags;
};

// Kinds of context-menu entries.
enum {
    TABLE_MENU_SUBMENU = 1,
    TABLE_MENU_ACTION = 2,
    TABLE_MENU_SEPARATOR = 4,
    TABLE_MENU_DYNAMIC = 8, // a sub-menu the window fills through MenuDynList
};

// One context-menu entry, owned by the model (with its children).
struct TableViewMenuItem {
    ~TableViewMenuItem() { qDeleteAll(children); }
    int kind = TABLE_MENU_ACTION;
    QString text; // already translated
    int eventId = 0;
    QList<TableViewMenuItem *> children; // of a sub-menu
    QIcon icon;
};

// Answers the roles the model does not answer itself. `index` is the model's
// own index; an invalid QVariant means nothing for this role.
typedef QVariant (*TableViewDisplayCallback)(QTableView *view, KIV_CONTAINER *row, TableViewColumn *column,
                                             const QModelIndex &index, int role, void *userData);

// A vertical gradient over the view's height of the row, for role 8.
QBrush rowGradientBrush(QTableView *view, int row, QColor top, QColor bottom);
// A display callback's cell value as the view takes it: for the background
// role a list of two colours (top, bottom) becomes the row's gradient.
QVariant cellWithRowGradient(QTableView *view, const QModelIndex &index, int role, const QVariant &value);

class CTableViewModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    static constexpr int kRowHeight = 14;

    explicit CTableViewModel(QObject *parent = nullptr);
    ~CTableViewModel() override;

    // ---- Columns and view ------------------------------------------------
    TableViewColumn *addColumn(uint32_t fieldId, QString header, QString tooltip, uint32_t flags);
    void setColumnGradient(uint32_t fieldId, QColor top, QColor bottom);
    void setupView(uint32_t keyFieldId, QTableView *view, TableViewDisplayCallback callback, void *userData);
    // Adds the columns in order, without tooltips, then sets the view up as above.
    void setupView(uint32_t keyFieldId, QTableView *view, std::initializer_list<TableColumnSpec> columns,
                   TableViewDisplayCallback callback, void *userData);
    void setColumnResizeMode(uint32_t fieldId, QHeaderView::ResizeMode mode);
    void sortByColumnOid(uint32_t fieldId, Qt::SortOrder order);
    void setSingleSelection();
    // The unsigned 64-bit field the synchronous merge compares; setupView resets it to 0 (none).
    void setVersionOid(uint32_t fieldId) { versionFieldId_ = fieldId; }

    // Style sheets of the delegates per field id, filled by a window before setupView.
    QMap<int, QString> delegateStyles;
    // Header and menu texts the translation table lacked, for diagnostics.
    QStringList untranslatedTexts;

    // ---- Column layout file and chooser ------------------------------------
    // The file that keeps the columns the user shows; set before setupView, empty for none.
    void setLayoutFile(QString path) { layoutPath_ = std::move(path); }
    // Applies the layout file to the view (setupView does, and every accepted choice).
    void loadLayout();
    // Runs the column chooser over the view; an accepted choice is written
    // to the layout file and applied.
    void selectColumns();
    // Translates the headers once, when a translation table is loaded.
    void translateHeaders();

    // ---- Context menu ----------------------------------------------------
    // Appends an entry whose text is translated; windows use kind 2 (an action).
    TableViewMenuItem *addMenuItem(int eventId, QString text, int kind);
    void addMenuSeparator();

    // The combo box a delegate put into that row's cell of the field; null when none.
    QComboBox *cellComboBox(KIV_CONTAINER *con, uint32_t fieldId) const;

    // ---- Combo-box editors on demand ----------------------------------------
    // Set before setupView. When on, combo-box cells get no editor when they
    // are shown: each is painted as the closed box its editor would show, and
    // its editor (then kept like any other) is opened when the user presses
    // the mouse on the cell, the press going on to the box, or the current
    // index comes to the cell, focus going to the box. CreateSignal then also
    // comes for the hidden box cells are painted with (no "conObject"), to be
    // filled the same way. Keeps a long list's refresh, sort and filter free
    // of widgets.
    void setComboBoxEditorsOnDemand(bool onDemand) { comboEditorsOnDemand_ = onDemand; }
    // Set before the first asynchronous merge by a window whose display
    // callback, for Qt::DisplayRole, reads only the record and state that is
    // safe to read from any thread: it is then also called on the merge
    // thread, with no view and an invalid index, for the view's sort column,
    // so that placing the merged rows reads no texts on the GUI thread.
    // Columns without the callback are always made there.
    void setDisplayTextsOnMergeThread(bool on) { displayTextsOnMergeThread_ = on; }
    // The height every row is kept at, kRowHeight unless a table shows
    // pictures in its rows; set before setupView.
    void setRowHeight(int height) { rowHeight_ = height; }
    // Keeps every column as wide as its longest text: sized now, and again
    // after each add, update or merge, so that no edit cuts a cell. For small
    // tables (each sizing reads up to a thousand rows per column).
    void keepColumnsFitted();
    // The combo box of that row's cell of the field, its editor opened first
    // when the cell has none; null for a record that is no row or another kind of cell.
    QComboBox *openCellComboBox(KIV_CONTAINER *con, uint32_t fieldId);

    // While a merge's rows are placed by the proxy: a row's display value
    // of the column, as the merge thread made it; false when there is none.
    bool keptSortText(int row, int column, QVariant &text) const;

    QTableView *view() const { return view_; }
    MyQSortFilterProxyModel *proxy() const { return proxy_; }
    const QList<TableViewColumn *> &columns() const { return columns_; }

    // ---- Qt model interface ----------------------------------------------
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // ---- Rows ------------------------------------------------------------
    void removeAll();
    // The record behind an index of the view (a proxy index); null when none.
    KIV_CONTAINER *containerAt(const QModelIndex &viewIndex);
    QModelIndexList selectedRows() const;
    QList<KIV_CONTAINER *> selectedContainers();
    KIV_CONTAINER *selectedContainer();
    // New lists of copies (kivContainerListDestroy them); null when there is nothing to copy.
    KIV_LIST *duplicateSelection();
    KIV_LIST *duplicateAll();
    KIV_CONTAINER *findByString(uint32_t fieldId, const QString &text) const;
    KIV_CONTAINER *findByUint(uint32_t fieldId, uint32_t value) const;
    QStringList columnStrings(uint32_t fieldId) const;

    // ---- Merges and filter requests ---------------------------------------
    // Merges a fresh list into the rows on the GUI thread; the caller keeps
    // the list and destroys it, emptied of the records the model took.
    void syncContainerList(KIV_LIST *list);
    // Hands the list to the model, which merges it on UpdateModelThread; a
    // list given while an earlier one is still being merged is dropped.
    void syncContainerListAsync(KIV_LIST *list);
    // Destroys a list with its records on the model's freeing thread, off the GUI thread.
    void dropList(KIV_LIST *list) { updateModelFreeThread_.drop(list); }
    // Shows the rows that pass the entries and hides the others, computed on FilterModelThread.
    void filterRows(QList<TableViewFilterEntry> entries);
    void setFilterCallback(TableViewFilterCallback callback, void *userData);

    // For tests and diagnostics: the thread whose signal carries widget-cell refresh requests.
    const UpdateViewWidgetThread &viewWidgetThread() const { return updateViewWidgetThread_; }
    // For tests: the thread of the asynchronous merge.
    UpdateModelThread &mergeThread() { return updateModelThread_; }

  signals:
    void MenuEnable(int eventId, bool *isEnabled, bool *isDisplayed);
    void MenuDynList(int eventId, QMenu &menu);
    void MenuDynEvent(int eventId, QVariant data);
    void MenuEvent(int eventId);
    void MenuKeyEvent(QKeyEvent *keyEvent);
    void CreateSignal(QWidget *widget, KIV_CONTAINER *con, KIV_CONTAINER_OID oid);
    void SetDataSignal(QWidget *widget, KIV_CONTAINER *con, KIV_CONTAINER_OID oid);
    void ClickedSignal(QWidget *widget, KIV_CONTAINER *con, KIV_CONTAINER_OID oid);
    void PushButtonReleaseSignal(QWidget *widget, KIV_CONTAINER *con, KIV_CONTAINER_OID oid);
    void CurrentIndexChangedSignal(QWidget *widget, KIV_CONTAINER *con, KIV_CONTAINER_OID oid);
    void valueChangeSignal(KIV_CONTAINER *con, KIV_CONTAINER_OID oid, QVariant value);
    void editorsOpenedSignal(KIV_CONTAINER *con);
    void UpdateCompletePatentSignal();

  public slots:
    void ProvideContexMenu(QPoint position);
    void triggered(QAction *action);
    void KeyEvent(QKeyEvent *keyEvent);
    // The delegates' reports. The record is the widget's "conObject"; a
    // widget whose row is gone (or no longer holds it) is ignored.
    void ClickedSlot(QWidget *widget, KIV_CONTAINER *con, int col);
    void PushButtonReleaseSlot(QWidget *widget, KIV_CONTAINER *con, int col);
    void ComboBoxIndexChanged(QWidget *widget, KIV_CONTAINER *con, int col);
    // Both in view coordinates.
    void CreatedSlot(QWidget *widget, int row, int col);
    void SetDataSlot(QWidget *widget, int row, int col);
    void AddContainer(KIV_CONTAINER *con) { _addContainer(con); }
    void UpdateContainer(KIV_CONTAINER *con);
    void RemoveContainer(KIV_CONTAINER *con);
    int RemoveSelection();
    void Refresh();
    void ResizeContents();
    // Opens a widget cell's persistent editor once (model coordinates) and
    // keeps a progress bar cell's value current.
    void UpdateViewWidgetSlot(int row, int col);
    void FilterModelSlot(KIV_CONTAINER *con, bool visible);
    void SetDisplayFilter(KIV_CONTAINER_OID oid, QString str);
    void SetDisplayFilterClear();
    // Applies a finished asynchronous merge, then emits UpdateCompletePatentSignal.
    void UpdateCompleteSlot();
    void _addContainer(KIV_CONTAINER *con);
    void _addContainerList(KIV_LIST *list);

  protected:
    // Mouse presses on the view's combo-box cells without an editor (editors on demand).
    bool eventFilter(QObject *watched, QEvent *event) override;

  private slots:
    void filterDone();
    // Sizes the columns after an asynchronous first fill was applied, then
    // emits UpdateCompletePatentSignal.
    void finishFirstFill();
    void fillSampleSlot(QWidget *widget, int row, int col);
    void currentCellChanged(const QModelIndex &current);

  private:
    // Adds the records that bring a new key (or every record without a key)
    // in one insertion, frees the others.
    void appendRecords(const std::vector<KIV_CONTAINER *> &records);
    // Appends the plan's fresh records to a model without rows (and so
    // without keys), with the indexes the merge thread made for them.
    void appendFirstFill(TableMergePlan &plan);
    // Removes the rows holding these records (others are skipped) in ranged
    // removals, or in one step when they lie in many gaps, then frees them.
    void removeRecords(const std::vector<KIV_CONTAINER *> &records);
    // Rows in more gaps than this go in one layout change: each removal makes
    // the proxy and the view renumber every row after it.
    static constexpr size_t kRemovalsAtMost = 128;
    // Takes the rows at these positions (ascending) out of the rows in one
    // layout change, the view left as ranged removals would leave it.
    void removeInOneStep(const std::vector<int> &positions);
    int rowOf(KIV_CONTAINER *record) const;
    void forgetKey(KIV_CONTAINER *record);
    // Frees the record now, or once no thread holds a copy of the row pointers.
    void release(KIV_CONTAINER *record);
    std::vector<KIV_CONTAINER *> lendRows();
    void rowsReturned();
    void setViewRowHidden(int row, bool hidden);
    TableViewColumn *columnOf(uint32_t fieldId) const;
    // The view's resize of its columns to their contents, its text cells sized once per look.
    void sizeColumnsToContents();
    void createDelegates();
    // Opens a cell's persistent editor once (model coordinates).
    void openCellEditor(int row, int col);
    bool editorOnDemand(const TableViewColumn *column) const {
        return comboEditorsOnDemand_ && column && (column->flags & TABLE_COLUMN_COMBO_BOX);
    }
    // The record and column behind a view cell; false when out of range.
    bool viewCell(int row, int col, KIV_CONTAINER *&record, TableViewColumn *&column);
    // True, with the column's field id, when the record is still a row and
    // its cell widget of that column is this widget.
    bool reportedField(QWidget *widget, KIV_CONTAINER *con, int col, uint32_t &fieldId) const;
    void buildMenu(QMenu *menu, const QList<TableViewMenuItem *> &items);

    QList<TableViewColumn *> columns_;
    QList<TableViewMenuItem *> menuItems_;
    // Per row record: the cells whose persistent editor the model opened, and
    // the widgets the delegates made there. A row's entries go with the row.
    QHash<KIV_CONTAINER *, QHash<uint32_t, bool>> editorFlags_;
    QHash<KIV_CONTAINER *, QHash<uint32_t, QPointer<QWidget>>> cellWidgets_;
    TableViewDisplayCallback displayCallback_ = nullptr;
    QTableView *view_ = nullptr;
    std::vector<KIV_CONTAINER *> rows_; // owned, insertion order
    uint32_t keyFieldId_ = 0;
    void *userData_ = nullptr;
    MyQSortFilterProxyModel *proxy_ = nullptr;   // owned
    MenuEventFilter *menuEventFilter_ = nullptr; // owned
    QPointer<TextCellDelegate> textCells_;       // the view's own delegate, a child of the view
    // Orders the synchronous merge against list adds and containerAt on re-entry; not taken by the threads.
    QMutex modelMutex_;
    uint32_t versionFieldId_ = 0;
    // Invariant: every row is in the key index of the model's key kind, one row per key.
    std::unordered_map<std::string, KIV_CONTAINER *> textKeys_;
    std::unordered_map<uint32_t, KIV_CONTAINER *> uintKeys_;
    std::unordered_map<int32_t, KIV_CONTAINER *> intKeys_;
    // Invariant: rowIndex_[rows_[i]] == i for every row.
    QHash<KIV_CONTAINER *, int> rowIndex_;
    bool columnsSized_ = false;
    bool columnsFitted_ = false; // sized after every change of the rows (keepColumnsFitted)
    bool sizingColumns_ = false; // while the view sizes its columns to their contents
    bool comboEditorsOnDemand_ = false;
    bool displayTextsOnMergeThread_ = false;
    // The sort column's display values per row the merge thread made, held
    // only while UpdateCompleteSlot applies its plan.
    int sortTextsColumn_ = -1;
    QHash<KIV_CONTAINER *, QVariant> sortTexts_;
    // The same for a merge into a model without rows, per row: its rows are
    // the fresh records in list order, so thousands of texts need no index.
    std::vector<QVariant> rowSortTexts_;
    // The maker of the merge thread's sort texts: copies of the columns, the callback.
    TableSortTextMaker sortTextMaker() const;
    int rowHeight_ = kRowHeight;
    QString layoutPath_;
    QHash<QAction *, int> dynamicActions_; // the last menu's dynamic sub-menu actions
    // Copies of the row pointers out with the threads, and the rows removed
    // meanwhile, freed when the last copy comes back.
    int rowsLent_ = 0;
    std::vector<KIV_CONTAINER *> retired_;
    bool mergeRunning_ = false; // from the start of an asynchronous merge until its plan is applied
    // Counts the model's writes to its rows (merges applied, UpdateContainer);
    // an asynchronous merge's differences hold only while it has not moved since its start.
    uint64_t rowsWritten_ = 0, mergeStartWrites_ = 0;

    UpdateModelThread updateModelThread_;
    UpdateModelFreeThread updateModelFreeThread_;
    UpdateViewWidgetThread updateViewWidgetThread_;
    FilterModelThread filterModelThread_;

    template <typename Key> std::unordered_map<Key, KIV_CONTAINER *> &keyIndex();
};
