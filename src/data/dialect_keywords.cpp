/*
 * Fills the fragment set for each database kind; a company's kind picks Firebird() or SqlServer(),
 * and DDL assembled from the fields is then written once for both.
 */
#include "data/dialect_keywords.h"

namespace synchro {

// Every value keeps its blanks: the patches join the pieces without adding any.

DialectKeywords DialectKeywords::Firebird() {
    DialectKeywords keywords;
    keywords.kwADD = " ADD ";
    keywords.kwINTEGER = " INTEGER ";
    keywords.kwNUMERIC = " NUMERIC(15,5) ";
    keywords.kwNUMERIC15_6 = " NUMERIC(15,6) ";
    keywords.kwCHARSET = " CHARACTER SET WIN1252 ";
    keywords.kwCOLLATE = " COLLATE PXW_INTL850 ";
    keywords.kwDATETIME = " TIMESTAMP ";
    keywords.kwALTERCOLUMNTYPE = " TYPE ";
    keywords.kwBLOB = " BLOB SEGMENT SIZE 1 ";
    keywords.kwDROPCOLUMN = " DROP ";
    keywords.kwCOMPUTEDCOLUMN = " COMPUTED BY ";
    keywords.OperatorConcatenation = "||";
    keywords.SqlFirst = "FIRST";
    return keywords;
}

DialectKeywords DialectKeywords::SqlServer() {
    DialectKeywords keywords;
    // Empty on SQL Server, as are kwCHARSET, kwCOLLATE and kwALTERCOLUMNTYPE: the joined pieces
    // then carry nothing in that place.
    keywords.kwADD = "";
    keywords.kwINTEGER = " INTEGER ";
    keywords.kwNUMERIC = " NUMERIC(15,5) ";
    keywords.kwNUMERIC15_6 = " NUMERIC(15,6) ";
    keywords.kwCHARSET = "";
    keywords.kwCOLLATE = "";
    keywords.kwDATETIME = " DATETIME ";
    keywords.kwALTERCOLUMNTYPE = "";
    keywords.kwBLOB = " varbinary(max) ";
    keywords.kwDROPCOLUMN = " DROP COLUMN ";
    keywords.kwCOMPUTEDCOLUMN = " AS ";
    keywords.OperatorConcatenation = "+";
    keywords.SqlFirst = "TOP";
    return keywords;
}

// Blanks on both sides like the other fragments: 40 gives " VARCHAR(40) ".
std::string kwVARCHAR(int pNbChar) {
    return " VARCHAR(" + std::to_string(pNbChar) + ") ";
}

} // namespace synchro
