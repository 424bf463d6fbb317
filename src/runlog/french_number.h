#pragma once

#include <cstddef>
#include <string>

namespace synchro {

// "150 002": groups of three digits apart, by a no-break space so that a number never breaks
// across lines (the log file's code page has it too).
std::string french_number(std::size_t n);

// "Produit : 1 500 / 20 000 lignes": how far a table's copy has got, as every front end says it.
std::string progress_text(const std::string& table, std::size_t done, std::size_t total);

} // namespace synchro
