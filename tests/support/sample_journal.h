#pragma once

// A run's journal written through the journal's own writers, without any base: two
// companies, tax tables and others, a schema change and a removed user period. The windows'
// tests under Wine use it too, where no Firebird run can make one.

#include "journal/journal.h"

#include <filesystem>

namespace synchro::test {

inline void write_sample_journal(const std::filesystem::path& file, bool preview = false) {
    journal::RunHeader header;
    header.preview = preview;
    header.started = db::DateTime::from_parts(2026, 12, 13, 14, 5);
    journal::RunJournal run(file, header);
    run.schema_change("Domaine", "Champ \"PRT_TYPEVITI\" de la table \"PRODUIT\" ajouté");
    run.user_period_removed("Domaine",
                            {{"TPECODETAXE", db::Value("DAVT")},
                             {"TPEDATEDEBUT", db::Value(db::DateTime::from_parts(2024, 1, 1))}},
                            {{"LOGNOLOG", db::Value(std::int64_t{7})}});
    {
        journal::TableJournal taxe(run, "Domaine", "Taxe");
        taxe.inserted({{"FATCODETAXE", db::Value("CSS")}});
        taxe.updated({{"FATCODETAXE", db::Value("DAVT")}},
                     {{"FATTAUX", db::Value(4.03), db::Value(4.12)},
                      {"FATDESIGNATION", db::Value(""), db::Value("Droits")}});
        taxe.commit();
    }
    {
        journal::TableJournal produit(run, "Domaine", "Produit");
        produit.inserted({{"PRTCODEPRODUIT", db::Value("P1")}});
        produit.commit();
    }
    {
        journal::TableJournal periods(run, "Domaine", "TAXEPERIOD");
        periods.updated({{"TPECODETAXE", db::Value("DAVT")},
                         {"TPEDATEDEBUT", db::Value(db::DateTime::from_parts(2025, 1, 1))}},
                        {{"TPETAUX", db::Value(3.9), db::Value(4.0)}});
        periods.commit();
    }
    {
        journal::TableJournal timbre(run, "Cave", "Timbre");
        timbre.updated({{"TIMCODE", db::Value("T1")}},
                       {{"TIMPRIX", db::Value(0.5), db::Value(0.55)}});
        timbre.commit();
    }
    run.finish("Synchronisation terminée avec succès.");
}

} // namespace synchro::test
