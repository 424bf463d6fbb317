#pragma once

#include <string>

namespace synchro {

// The SQL fragments that differ between the two database kinds, set for each company and
// used to write DDL once for both.
struct DialectKeywords {
    std::string kwADD;
    std::string kwINTEGER;
    std::string kwNUMERIC;
    std::string kwNUMERIC15_6;
    std::string kwCHARSET;
    std::string kwCOLLATE;
    std::string kwDATETIME;
    std::string kwALTERCOLUMNTYPE;
    std::string kwBLOB;
    std::string kwDROPCOLUMN;
    std::string kwCOMPUTEDCOLUMN;
    std::string OperatorConcatenation;
    std::string SqlFirst;

    static DialectKeywords Firebird();
    static DialectKeywords SqlServer();
};

// " VARCHAR(n) ", the same for both kinds.
std::string kwVARCHAR(int pNbChar);

} // namespace synchro
