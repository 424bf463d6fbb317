/*
 * Two small owned windows over a run's journal. ChangesWindow lays out its controls, then reload
 * reads the journal through journal::read_changes, filtered by the tax-tables box, and rebuilds
 * the tree company by company. Ticking the box reloads, and the export button goes through a save
 * dialog to export_csv. PrintStep asks whether the printed report takes the tax tables' detail,
 * and keeps whether "Imprimer…" was clicked and what the box said.
 */
#include "winui/changes_window.h"

#include "journal/changes_view.h"
#include "platform/path_text.h"

#include <commctrl.h>
#include <commdlg.h>

namespace synchro::winui {

ChangesWindow::ChangesWindow(HWND owner, std::filesystem::path journal, WinInteraction& interaction)
    : journal_(std::move(journal)), interaction_(interaction) {
    // The tree-view class must be registered before `tree.create` makes one.
    INITCOMMONCONTROLSEX common{sizeof common, ICC_TREEVIEW_CLASSES};
    InitCommonControlsEx(&common);
    create(owner, Title, 720, 520);
    source.create(window_, {});
    tax_tables_only.create(window_, IdTaxOnly, "Tables fiscales seulement");
    tree.create(window_, IdTree);
    export_button.create(window_, IdExport, "Exporter en CSV…");
    close_button.create(window_, IdClose, "Fermer");
    for (const Control* control : std::initializer_list<const Control*>{
             &source, &tax_tables_only, &tree, &export_button, &close_button})
        use_font(*control);
    // One layout pass now: on_size ignored the sizes that arrived while the controls did not exist
    // yet.
    RECT client{};
    GetClientRect(window_, &client);
    on_size(client.right, client.bottom);
    reload();
}

void ChangesWindow::reload() {
    // The tree is not repainted while it is emptied and refilled. Redraw is turned back on and the
    // tree invalidated at the end, since turning redraw on does not repaint by itself.
    SendMessageW(tree.handle(), WM_SETREDRAW, FALSE, 0);
    tree.clear();
    const HCURSOR previous = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    journal::ChangesView view;
    bool read = true;
    try {
        view = journal::read_changes(journal_, {tax_tables_only.checked()});
    } catch (const std::exception& e) {
        // An unreadable journal leaves the tree empty, puts the error's text where the heading
        // goes and disables the export.
        source.set_text(e.what());
        read = false;
    }
    export_button.set_enabled(read);
    if (read) {
        std::string heading = "Relevé des modifications : " + platform::path_to_utf8(journal_);
        if (view.preview)
            heading += "\r\nSimulation : ce qu'une synchronisation écrirait ; rien n'a été écrit.";
        source.set_text(heading);
        for (const journal::CompanyChanges& company : view.companies) {
            const HTREEITEM company_item = tree.add(nullptr, company.company, true);
            for (const journal::TableChanges& table : company.tables) {
                const HTREEITEM table_item = tree.add(company_item, journal::table_caption(table));
                for (const journal::Entry& row : table.rows) {
                    const HTREEITEM row_item = tree.add(table_item, journal::row_caption(row));
                    for (const journal::ColumnChange& column : row.columns)
                        tree.add(row_item, journal::column_text(column));
                }
                // Rows the view left out of a table get one closing line with their count.
                if (table.not_shown > 0)
                    tree.add(table_item, journal::not_shown_text(table.not_shown));
            }
        }
        // When no company has changes, a single root line says so, worded after the filter.
        if (view.companies.empty())
            tree.add(nullptr, journal::no_change_text(tax_tables_only.checked()));
        tree.expand_all();
    }
    SetCursor(previous);
    SendMessageW(tree.handle(), WM_SETREDRAW, TRUE, 0);
    InvalidateRect(tree.handle(), nullptr, TRUE);
}

bool ChangesWindow::export_csv(const std::filesystem::path& file) {
    const std::string error = journal::export_csv(journal_, file);
    if (!error.empty())
        interaction_.show_message(MessageKind::Error, error);
    return error.empty();
}

void ChangesWindow::choose_csv_file() {
    std::filesystem::path suggested = journal_;
    // The suggested name is the journal's own path with a .csv extension, e.g. run.log → run.csv.
    suggested.replace_extension(".csv");
    std::wstring file = suggested.wstring();
    // Zero-filled room for the chosen path; the suggested name sits at the front, ended by the
    // first null.
    file.resize(MAX_PATH * 4, L'\0');
    const std::wstring title = wide("Exporter le détail des modifications");
    // Each description and each pattern ends in a null; the literal's own null adds the second
    // null that closes the list.
    static constexpr wchar_t Filter[] = L"Fichiers CSV (*.csv)\0*.csv\0";
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = window_;
    dialog.lpstrFilter = Filter;
    dialog.lpstrFile = file.data();
    dialog.nMaxFile = static_cast<DWORD>(file.size());
    dialog.lpstrTitle = title.c_str();
    dialog.lpstrDefExt = L"csv";
    dialog.Flags = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
    // Cancelled or failed: nothing is written.
    if (!GetSaveFileNameW(&dialog))
        return;
    // The dialog wrote a null-ended path; the rest of the buffer is dropped.
    file.resize(file.find(L'\0'));
    // A failed export has already shown its error box.
    if (export_csv(std::filesystem::path(file)))
        interaction_.show_message(MessageKind::Information,
                                  "Détail des modifications exporté : " + utf8(file));
}

void ChangesWindow::on_command(int id, int notification) {
    if (notification != BN_CLICKED)
        return;
    switch (id) {
    // Ticking or unticking the box reads the journal again with the new filter.
    case IdTaxOnly:
        reload();
        break;
    case IdExport:
        choose_csv_file();
        break;
    case IdClose:
        close();
        break;
    }
}

void ChangesWindow::on_size(int width, int height) {
    if (!close_button.handle())
        return; // sizes arrive while the window is being made
    const int margin = px(8);
    const int row = px(25);
    const int source_height = px(30);
    // The heading runs across the top, and the tree fills the middle down to a margin above the
    // bottom row. That row holds the box at left, "Fermer" at the far right and the export button
    // a margin to its left.
    source.place({margin, margin, width - margin, margin + source_height});
    const int bottom = height - margin - row;
    tree.place({margin, margin * 2 + source_height, width - margin, bottom - margin});
    tax_tables_only.place({margin, bottom + px(4), margin + px(180), bottom + px(21)});
    close_button.place({width - margin - px(90), bottom, width - margin, bottom + row});
    export_button.place(
        {width - margin * 2 - px(90) - px(130), bottom, width - margin * 2 - px(90), bottom + row});
}

PrintStep::PrintStep(HWND owner, const RunFacts& run) {
    create(owner, "Impression du rapport", 380, 90);
    // CheckBox::create adds left-text and right-align bits; the style set below drops them, so the
    // caption follows the box.
    detail.create(window_, IdDetail, "Joindre le détail des modifications des tables fiscales");
    print_button.create(window_, IdPrint, "Imprimer…");
    cancel_button.create(window_, IdCancel, "Annuler");
    for (const Control* control :
         std::initializer_list<const Control*>{&detail, &print_button, &cancel_button})
        use_font(*control);
    // The box's caption reads left of it elsewhere in the program; here it is a sentence.
    SetWindowLongPtrW(detail.handle(), GWL_STYLE,
                      WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX);
    detail.set_checked(changed_tax_tables(run));
    detail.set_enabled(!run.journal.empty());
    RECT client{};
    GetClientRect(window_, &client);
    on_size(client.right, client.bottom);
}

void PrintStep::on_command(int id, int notification) {
    if (notification != BN_CLICKED)
        return;
    if (id == IdPrint) {
        printing_ = true;
        // The box is read before the window closes.
        with_detail_ = detail.checked();
        close();
    } else if (id == IdCancel) {
        close();
    }
}

void PrintStep::on_size(int width, int height) {
    if (!cancel_button.handle())
        return;
    const int margin = px(12);
    const int row = px(25);
    detail.place({margin, margin, width - margin, margin + px(20)});
    const int bottom = height - margin - row;
    cancel_button.place({width - margin - px(90), bottom, width - margin, bottom + row});
    print_button.place({width - margin - px(90) * 2 - px(8), bottom,
                        width - margin - px(90) - px(8), bottom + row});
}

} // namespace synchro::winui
