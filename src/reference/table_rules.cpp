/*
 * Builds the fixed set of synchronisation rules, one per reference table or per group of tables
 * that share one shape. Each rule gives the key query lines and their parameters, the update and
 * insert statements, and the parameters that fill those statements from reference columns.
 * rule_table holds the templates and builds them once. find_table_rule looks a received name up
 * among them by exact match, copies the template, records the name and writes it in place of the
 * {table} marker in the statements. recognised_table_names lists every name the templates answer
 * to; the small helpers above them only shape ParamRule values and TableRule pieces.
 */
#include "reference/table_rules.h"

#include <utility>

namespace synchro {
namespace {

using db::DataType;

// Stands for the received table name in the rules whose statements carry it.
constexpr std::string_view TableName = "{table}";

// The parameter named `name` is filled from reference column `column`, and the same type is given
// in both type slots. The empty value marks it as read from the column rather than fixed;
// `constant` below fills that slot instead of the column.
ParamRule text(std::string name, std::string column) {
    return {std::move(name), DataType::Text, std::move(column), DataType::Text, {}};
}
ParamRule integer(std::string name, std::string column) {
    return {std::move(name), DataType::Integer, std::move(column), DataType::Integer, {}};
}
// Same shape as `text` with Float in both type slots, so the value keeps its fractional part; used
// for rates, coefficients, weights and volumes.
ParamRule floating(std::string name, std::string column) {
    return {std::move(name), DataType::Float, std::move(column), DataType::Float, {}};
}
// Gives the date-typed key parts (TAPBEGINDATE) a typed parameter, so they are compared as dates
// rather than as texts.
ParamRule datetime(std::string name, std::string column) {
    return {std::move(name), DataType::DateTime, std::move(column), DataType::DateTime, {}};
}
// A number column the product reads and passes on as text.
ParamRule as_text(DataType declared, std::string name, std::string column) {
    // The declared slot keeps the column's own type, here Integer or Float, while the fourth slot
    // says Text. FAMUTILISEE and PARCOEFINCOTERM go through this path.
    return {std::move(name), declared, std::move(column), DataType::Text, {}};
}
// No column is named, so the value comes from `value` for every row. The type is repeated in both
// slots. Taxe's insert uses it to write FATECRCOMPTA as 0 whatever the reference holds.
ParamRule constant(std::string name, DataType type, db::Value value) {
    return {std::move(name), type, {}, type, std::move(value)};
}

// One rule shared by every table listed in `names`. find_table_rule copies the rule out, so the
// shared template is never changed by a lookup.
struct RuleTemplate {
    std::vector<std::string> names;
    TableRule rule;
};

// The single-column key form used by most rules: one WHERE line, and one text key parameter that
// is always named "Code" whatever the column is called. The key line must therefore use the marker
// :Code.
TableRule keyed_on(std::string key_line, std::string column) {
    TableRule rule;
    rule.key_lines = {std::move(key_line)};
    rule.key_params = {text("Code", column)};
    return rule;
}

// Code lists whose key is PARCODEPARAM; `extension_*` add the columns of the four tables
// that carry more than a wording.
TableRule parameter_rule(std::string extension_update_line = {},
                         std::string insert_columns = " (PARCODEPARAM, PARDESIGNATION)",
                         std::string insert_values = "VALUES (:Code, :Designation)",
                         std::vector<ParamRule> extension_params = {}) {
    // The rule built here is shared by 15 plain wording tables when no extension is given.
    // Country, Incoterm, TypeProduit and LIBELLESFISCAUX pass their extra SET fragment, column
    // list, VALUES line and parameters.
    TableRule rule = keyed_on("WHERE PARCODEPARAM = :Code", "PARCODEPARAM");
    rule.update_lines = {"UPDATE {table} SET PARDESIGNATION = :Designation"};
    // The extension goes between the SET line and the WHERE line and starts with ", ", so it
    // extends the SET list. For Incoterm the lines become "UPDATE {table} SET PARDESIGNATION =
    // :Designation", ", PARCOEFINCOTERM = :PARCOEFINCOTERM", "WHERE PARCODEPARAM = :Code".
    if (!extension_update_line.empty())
        rule.update_lines.push_back(std::move(extension_update_line));
    rule.update_lines.push_back("WHERE PARCODEPARAM = :Code");
    // The column list is appended to the same string as "INSERT INTO {table}", so every default or
    // given list begins with a space. The VALUES text stays its own line.
    rule.insert_lines = {"INSERT INTO {table}" + insert_columns, std::move(insert_values)};
    rule.update_params = {text("Designation", "PARDESIGNATION"), text("Code", "PARCODEPARAM")};
    rule.update_params.insert(rule.update_params.end(), extension_params.begin(),
                              extension_params.end());
    // Insert and update take one list, Designation, Code, then any extensions in the order given,
    // so an extension parameter must appear in both statements.
    rule.insert_params = rule.update_params;
    return rule;
}

// Shared by the nine GAMMATAB tables; it differs from the plain wording rule only by the
// DESIGNATIONCE and RANGE columns, each passed as text.
TableRule range_rule() {
    TableRule rule = keyed_on("WHERE PARCODEPARAM = :Code", "PARCODEPARAM");
    rule.update_lines = {"UPDATE {table} SET PARDESIGNATION = :Designation, PARDESIGNATIONCE = "
                         ":DesignationCE, PARRANGE = :Range ",
                         "WHERE PARCODEPARAM = :Code"};
    rule.insert_lines = {"INSERT INTO {table} (PARCODEPARAM, PARDESIGNATION, PARDESIGNATIONCE, "
                         "PARRANGE)",
                         "VALUES (:Code, :Designation, :DesignationCE, :Range)"};
    rule.update_params = {text("Designation", "PARDESIGNATION"),
                          text("DesignationCE", "PARDESIGNATIONCE"), text("Range", "PARRANGE"),
                          text("Code", "PARCODEPARAM")};
    rule.insert_params = rule.update_params;
    return rule;
}

// The statements name TABLETMPLIST directly instead of {table}, so put_table_name leaves them
// unchanged. The received name is still recorded as the rule's table.
TableRule tablelist_rule() {
    TableRule rule = keyed_on("WHERE TTLTABLENAME = :Code", "TTLTABLENAME");
    // Marked to leave rows already present, so only names missing from the company table are
    // inserted.
    rule.existing = ExistingRow::Leave;
    // Prepared like every update statement, never executed: existing names stay as they are.
    rule.update_lines = {"UPDATE TABLETMPLIST SET TTLTABLENAME = :TABLENAME",
                         "WHERE TTLTABLENAME = :CODE"};
    // CODE and TABLENAME both read TTLTABLENAME; they only need to exist so that the never-run
    // update statement can be prepared.
    rule.update_params = {text("TABLENAME", "TTLTABLENAME"), text("CODE", "TTLTABLENAME")};
    rule.insert_lines = {"INSERT INTO TABLETMPLIST (TTLTABLENAME)", "VALUES (:TTLTABLENAME)"};
    rule.insert_params = {text("TTLTABLENAME", "TTLTABLENAME")};
    return rule;
}

// The statements name FAMILLE in upper case, while the rule's table keeps the received spelling
// "Famille". The key parameter is "Code" from keyed_on, and the update's WHERE uses :CODE.
TableRule famille_rule() {
    TableRule rule = keyed_on("WHERE FAMCODE = :Code", "FAMCODE");
    rule.update_lines = {"UPDATE FAMILLE SET FAMCODETAXE_ACCISES = :CODETAXE_ACCISES,",
                         "FAMCODETAXE_VIGNETTE = :CODETAXE_VIGNETTE,",
                         "FAMCODETAXE_FNDA = :CODETAXE_FNDA,",
                         "FAMCODETAXE_CIV = :CODETAXE_CIV,",
                         "FAMCODETAXE_ECO = :CODETAXE_ECO,",
                         "FAMDESIGNATION = :DESIGNATION,",
                         "FAMCODELIBFISC = :FAMCODELIBFISC,",
                         "FAMCODETAXE_SUCRE = :FAMCODETAXE_SUCRE,",
                         "FAMCODETAXE_EDULCORANT = :FAMCODETAXE_EDULCORANT,",
                         "FAMCODETAXE_ENERGISANT = :FAMCODETAXE_ENERGISANT ",
                         "WHERE FAMCODE = :CODE"};
    rule.insert_lines = {
        "INSERT INTO FAMILLE (FAMCODE, FAMCODETAXE_ACCISES, FAMCODETAXE_VIGNETTE, "
        "FAMCODETAXE_FNDA,",
        "FAMCODETAXE_CIV, FAMCODETAXE_ECO, FAMDESIGNATION, FAMUTILISEE, FAMCODELIBFISC,",
        "FAMCODETAXE_SUCRE, FAMCODETAXE_EDULCORANT, FAMCODETAXE_ENERGISANT )",
        "VALUES (:CODE, :CODETAXE_ACCISES, :CODETAXE_VIGNETTE, :CODETAXE_FNDA,",
        ":CODETAXE_CIV, :CODETAXE_ECO, :DESIGNATION, :FAMUTILISEE, :FAMCODELIBFISC,",
        ":FAMCODETAXE_SUCRE, :FAMCODETAXE_EDULCORANT, :FAMCODETAXE_ENERGISANT )"};
    rule.update_params = {text("CODETAXE_ACCISES", "FAMCODETAXE_ACCISES"),
                          text("CODETAXE_VIGNETTE", "FAMCODETAXE_VIGNETTE"),
                          text("CODETAXE_FNDA", "FAMCODETAXE_FNDA"),
                          text("CODETAXE_CIV", "FAMCODETAXE_CIV"),
                          text("CODETAXE_ECO", "FAMCODETAXE_ECO"),
                          text("DESIGNATION", "FAMDESIGNATION"),
                          text("FAMCODELIBFISC", "FAMCODELIBFISC"),
                          text("FAMCODETAXE_SUCRE", "FAMCODETAXE_SUCRE"),
                          text("FAMCODETAXE_EDULCORANT", "FAMCODETAXE_EDULCORANT"),
                          text("FAMCODETAXE_ENERGISANT", "FAMCODETAXE_ENERGISANT"),
                          text("CODE", "FAMCODE")};
    // The company's own FAMUTILISEE survives updates.
    rule.insert_params = rule.update_params;
    // Inserted rows take FAMUTILISEE from the reference, declared Integer and passed as text. No
    // update line or update parameter names FAMUTILISEE.
    rule.insert_params.push_back(as_text(DataType::Integer, "FAMUTILISEE", "FAMUTILISEE"));
    return rule;
}

// Keyed on two columns, so it sets its own key lines and parameters instead of using keyed_on. A
// row is the same one only when both INPCODE and INPCODE_COMITE match.
TableRule interprof_rule() {
    TableRule rule;
    // The key lines are kept as separate strings, and the second starts with AND, so they read as
    // one WHERE clause once joined in this order.
    rule.key_lines = {"WHERE INPCODE = :Code", "AND INPCODE_COMITE = :Code2"};
    rule.key_params = {text("Code", "INPCODE"), text("Code2", "INPCODE_COMITE")};
    rule.update_lines = {"UPDATE INTERPROF SET INPDESIGNATION = :Designation",
                         "WHERE INPCODE = :Code AND INPCODE_COMITE = :Code_Comite"};
    rule.insert_lines = {"INSERT INTO INTERPROF (INPCODE, INPCODE_COMITE, INPDESIGNATION)",
                         "VALUES (:Code, :Code_Comite, :Designation)"};
    rule.update_params = {text("CODE", "INPCODE"), text("CODE_COMITE", "INPCODE_COMITE"),
                          text("DESIGNATION", "INPDESIGNATION")};
    rule.insert_params = rule.update_params;
    return rule;
}

// The single text key is PRTCODEPRODUIT. The update writes 17 product columns, with the two
// coefficients passed as floats and PRTCREATEDBYUSER and PRT_TYPEVITI passed as integers.
TableRule produit_rule() {
    TableRule rule = keyed_on("WHERE PRTCODEPRODUIT = :Code", "PRTCODEPRODUIT");
    // Only this rule and TAXEPERIOD set a selection line. Here it is a WHERE clause that leaves
    // out rows whose PRTCODE_TYPEPRODUIT equals the literal 'HOR'.
    rule.selection_line = "Where PRTCODE_TYPEPRODUIT<>'HOR'";
    rule.update_lines = {"UPDATE PRODUIT SET PRTCODE_COULEUR = :CODE_COULEUR,",
                         "PRTCODE_TYPEPRODUIT = :CODE_TYPEPRODUIT,",
                         "PRTCODE_SOUSFAMILLE = :CODE_SOUSFAMILLE,",
                         "PRTCODE_REGION = :CODE_REGION,",
                         "PRTCODE_NOMENCLATURE = :CODE_NOMENCLATURE,",
                         "PRTCODE_COMITE = :CODE_COMITE,",
                         "PRTCODE_INTERPROF = :CODE_INTERPROF,",
                         "PRTCODE_FAMILLE = :CODE_FAMILLE,",
                         "PRTDESIGNATION = :DESIGNATION,",
                         "PRTCODE_NOMCEEGRANDVOLUME = :CODE_NOMCEEGRANDVOLUME,",
                         "PRTNOMCEECOEFGRANDVOLUME = :NOMCEECOEFGRANDVOLUME,",
                         "PRTCODE_NOMCEEVOLUMEINTERMED = :PRTCODE_NOMCEEVOLUMEINTERMED,",
                         "PRTNOMCEECOEFVOLUMEINTERMED = :PRTNOMCEECOEFVOLUMEINTERMED,",
                         "PRTCODE_CANA = :PRTCODE_CANA,",
                         "PRTCREATEDBYUSER = :PRTCREATEDBYUSER,",
                         "PRTEBACCHUS = :CODE_EBACCHUS, ",
                         "PRT_TYPEVITI = :PRT_TYPEVITI ",
                         "WHERE PRTCODEPRODUIT = :CODE"};
    rule.insert_lines = {
        "INSERT INTO PRODUIT (PRTCODEPRODUIT, PRTCODE_COULEUR, PRTCODE_TYPEPRODUIT, "
        "PRTCODE_SOUSFAMILLE,",
        "PRTCODE_REGION, PRTCODE_NOMENCLATURE, PRTCODE_COMITE, PRTCODE_INTERPROF,",
        "PRTCODE_FAMILLE, PRTDESIGNATION, PRTCODE_NOMCEEGRANDVOLUME, PRTNOMCEECOEFGRANDVOLUME,",
        "PRTCREATEDBYUSER, PRTEBACCHUS, PRTCODE_NOMCEEVOLUMEINTERMED, "
        "PRTNOMCEECOEFVOLUMEINTERMED, PRTCODE_CANA, PRT_TYPEVITI )",
        "VALUES (:CODE, :CODE_COULEUR, :CODE_TYPEPRODUIT, :CODE_SOUSFAMILLE,",
        ":CODE_REGION, :CODE_NOMENCLATURE, :CODE_COMITE, :CODE_INTERPROF, :CODE_FAMILLE,",
        ":DESIGNATION, :CODE_NOMCEEGRANDVOLUME, :NOMCEECOEFGRANDVOLUME, :PRTCREATEDBYUSER, ",
        ":CODE_EBACCHUS, :PRTCODE_NOMCEEVOLUMEINTERMED, :PRTNOMCEECOEFVOLUMEINTERMED, "
        ":PRTCODE_CANA, :PRT_TYPEVITI ) "};
    rule.update_params = {text("CODE_COULEUR", "PRTCODE_COULEUR"),
                          text("CODE_TYPEPRODUIT", "PRTCODE_TYPEPRODUIT"),
                          text("CODE_SOUSFAMILLE", "PRTCODE_SOUSFAMILLE"),
                          text("CODE_REGION", "PRTCODE_REGION"),
                          text("CODE_NOMENCLATURE", "PRTCODE_NOMENCLATURE"),
                          text("CODE_COMITE", "PRTCODE_COMITE"),
                          text("CODE_INTERPROF", "PRTCODE_INTERPROF"),
                          text("CODE_FAMILLE", "PRTCODE_FAMILLE"),
                          text("DESIGNATION", "PRTDESIGNATION"),
                          text("CODE", "PRTCODEPRODUIT"),
                          text("CODE_NOMCEEGRANDVOLUME", "PRTCODE_NOMCEEGRANDVOLUME"),
                          floating("NOMCEECOEFGRANDVOLUME", "PRTNOMCEECOEFGRANDVOLUME"),
                          integer("PRTCREATEDBYUSER", "PRTCREATEDBYUSER"),
                          text("CODE_EBACCHUS", "PRTEBACCHUS"),
                          text("PRTCODE_NOMCEEVOLUMEINTERMED", "PRTCODE_NOMCEEVOLUMEINTERMED"),
                          floating("PRTNOMCEECOEFVOLUMEINTERMED", "PRTNOMCEECOEFVOLUMEINTERMED"),
                          text("PRTCODE_CANA", "PRTCODE_CANA"),
                          integer("PRT_TYPEVITI", "PRT_TYPEVITI")};
    rule.insert_params = rule.update_params;
    return rule;
}

// The update and insert lists differ. The update sets the calculation columns but never
// FATECRCOMPTA or FATDATAFAM, and its data type parameter is named DATATYPE, whereas the insert
// calls it FATDATATYPE.
TableRule taxe_rule() {
    TableRule rule = keyed_on("WHERE FATCODETAXE = :Code", "FATCODETAXE");
    rule.update_lines = {
        "UPDATE TAXE SET FATCODE_MODECALCUL = :CODE_MODECALCUL,",
        "FATDESIGNATION = :DESIGNATION, FATTAUX = :TAUX, FATDATATYPE = :DATATYPE, ",
        "FATCALCTOTALBASEON=:FATCALCTOTALBASEON, FATCALCTYPEQTY=:FATCALCTYPEQTY, ",
        "FATCALCTYPE=:FATCALCTYPE, FATTAUXCONVERT=:FATTAUXCONVERT ", "WHERE FATCODETAXE = :CODE"};
    rule.insert_lines = {
        "INSERT INTO TAXE (FATCODE_MODECALCUL, FATDESIGNATION, FATTAUX, FATCODETAXE, "
        "FATECRCOMPTA, FATDATATYPE, FATDATAFAM, FATCALCTYPE, FATCALCTOTALBASEON, "
        "FATCALCTYPEQTY, FATTAUXCONVERT )",
        "VALUES (:CODE_MODECALCUL, :DESIGNATION, :TAUX, :CODE, :FATECRCOMPTA, :FATDATATYPE, "
        ":FATDATAFAM, :FATCALCTYPE, :FATCALCTOTALBASEON, :FATCALCTYPEQTY, :FATTAUXCONVERT)"};
    rule.update_params = {text("CODE_MODECALCUL", "FATCODE_MODECALCUL"),
                          text("DESIGNATION", "FATDESIGNATION"),
                          integer("DATATYPE", "FATDATATYPE"),
                          floating("TAUX", "FATTAUX"),
                          text("CODE", "FATCODETAXE"),
                          integer("FATCALCTOTALBASEON", "FATCALCTOTALBASEON"),
                          integer("FATCALCTYPEQTY", "FATCALCTYPEQTY"),
                          integer("FATCALCTYPE", "FATCALCTYPE"),
                          floating("FATTAUXCONVERT", "FATTAUXCONVERT")};
    // FATECRCOMPTA and FATDATAFAM belong to the company once the tax exists.
    rule.insert_params = {text("CODE_MODECALCUL", "FATCODE_MODECALCUL"),
                          text("DESIGNATION", "FATDESIGNATION"),
                          floating("TAUX", "FATTAUX"),
                          text("CODE", "FATCODETAXE"),
                          constant("FATECRCOMPTA", DataType::Integer, db::Value(0)),
                          integer("FATDATATYPE", "FATDATATYPE"),
                          integer("FATDATAFAM", "FATDATAFAM"),
                          integer("FATCALCTYPE", "FATCALCTYPE"),
                          integer("FATCALCTOTALBASEON", "FATCALCTOTALBASEON"),
                          integer("FATCALCTYPEQTY", "FATCALCTYPEQTY"),
                          floating("FATTAUXCONVERT", "FATTAUXCONVERT")};
    return rule;
}

// The update sets only designation, centilisations, CIEL category and sales unit. The insert also
// sets the five tax codes and TIMTAXECIV, and it writes TIMUTILISE as the literal 0 in its VALUES
// line, so no parameter feeds that column.
TableRule timbre_rule() {
    TableRule rule = keyed_on("WHERE TIMCODE = :Code", "TIMCODE");
    rule.update_lines = {
        "UPDATE TIMBRE SET TIMDESIGNATION = :DESIGNATION,",
        "TIMCENTILISATION = :CENTILISATION, TIMCENTILISATIONCIEL = :CentiCiel, "
        "TIMCENTILISATIONDECLARVIN = :CentiDeclarvin, TIMCATEGORIECIEL = :CatCiel, "
        "TIMCODEUNITEVENTE = :CodeUniteVente WHERE TIMCODE = :CODE"};
    rule.insert_lines = {
        "INSERT INTO TIMBRE (TIMCODE, TIMDESIGNATION, TIMCENTILISATION, TIMUTILISE, "
        "TIMCODETAXE_ECO, TIMCODETAXE_ACCISES, TIMCODETAXE_CIV, TIMTAXECIV, TIMCODETAXE_FNDA, "
        "TIMCODETAXE_VIGNETTE,TIMCENTILISATIONCIEL,TIMCATEGORIECIEL,TIMCENTILISATIONDECLARVIN, ",
        "TIMCODEUNITEVENTE)",
        "VALUES (:CODE, :DESIGNATION, :CENTILISATION, 0, :CODETAXE_ECO, :CODETAXE_ACCISES, "
        ":CODETAXE_CIV, :TAXECIV, :CODETAXE_FNDA, "
        ":CODETAXE_VIGNETTE,:CentiCiel,:CatCiel,:CentiDeclarvin,:CodeUniteVente)"};
    // CENTILISATION is the only float here; the other CIEL and DECLARVIN centilisations travel as
    // text.
    rule.update_params = {text("DESIGNATION", "TIMDESIGNATION"),
                          floating("CENTILISATION", "TIMCENTILISATION"),
                          text("CODE", "TIMCODE"),
                          text("CentiCiel", "TIMCENTILISATIONCIEL"),
                          text("CentiDeclarvin", "TIMCENTILISATIONDECLARVIN"),
                          text("CatCiel", "TIMCATEGORIECIEL"),
                          text("CodeUniteVente", "TIMCODEUNITEVENTE")};
    // A stamp's tax codes and TIMTAXECIV are the company's once the stamp exists.
    rule.insert_params = {text("DESIGNATION", "TIMDESIGNATION"),
                          floating("CENTILISATION", "TIMCENTILISATION"),
                          text("CODE", "TIMCODE"),
                          text("CODETAXE_ECO", "TIMCODETAXE_ECO"),
                          text("CODETAXE_ACCISES", "TIMCODETAXE_ACCISES"),
                          text("CODETAXE_CIV", "TIMCODETAXE_CIV"),
                          floating("TAXECIV", "TIMTAXECIV"),
                          text("CODETAXE_FNDA", "TIMCODETAXE_FNDA"),
                          text("CODETAXE_VIGNETTE", "TIMCODETAXE_VIGNETTE"),
                          text("CentiCiel", "TIMCENTILISATIONCIEL"),
                          text("CentiDeclarvin", "TIMCENTILISATIONDECLARVIN"),
                          text("CatCiel", "TIMCATEGORIECIEL"),
                          text("CodeUniteVente", "TIMCODEUNITEVENTE")};
    return rule;
}

// Two-column key and no update lines: an existing stamp and product-type pair is left as it is,
// and only missing pairs are inserted.
TableRule timbretype_rule() {
    TableRule rule;
    rule.key_lines = {"WHERE TSTCODE_TIMBRE = :Code", "AND TSTCODE_TYPEPRODUIT = :Code2"};
    rule.key_params = {text("Code", "TSTCODE_TIMBRE"), text("Code2", "TSTCODE_TYPEPRODUIT")};
    rule.existing = ExistingRow::Leave;
    // The insert names no columns, so its two values fill the company table's columns in their
    // declared order. TSTCODE_TIMBRE and TSTCODE_TYPEPRODUIT must come first and be the only
    // columns without a default.
    rule.insert_lines = {"INSERT INTO {table}", "VALUES (:Code_Timbre, :Code_TypeProduit)"};
    rule.insert_params = {text("Code_Timbre", "TSTCODE_TIMBRE"),
                          text("Code_TypeProduit", "TSTCODE_TYPEPRODUIT")};
    return rule;
}

// Keyed on UNVCODE. The capacity and both weights travel as floats, and the other columns as text;
// insert and update share one parameter list.
TableRule unitevente_rule() {
    TableRule rule = keyed_on("WHERE UNVCODE = :Code", "UNVCODE");
    rule.update_lines = {"UPDATE UNITEVENTE",
                         "SET UNVCODE_TYPEUV = :CODE_TYPEUV,",
                         "UNVDESIGNATION = :DESIGNATION,",
                         "UNVCONTENANCE = :CONTENANCE,",
                         "UNVPOIDSNET = :POIDSNET,",
                         "UNVPOIDSBRUT = :POIDSBRUT,",
                         "UNVIDCIVC = :IDCIVC",
                         "WHERE UNVCODE = :CODE"};
    rule.insert_lines = {"INSERT INTO UNITEVENTE (UNVCODE, UNVCODE_TYPEUV, UNVDESIGNATION, "
                         "UNVCONTENANCE, UNVPOIDSNET, UNVPOIDSBRUT, UNVIDCIVC)",
                         "VALUES (:CODE, :CODE_TYPEUV, :DESIGNATION, :CONTENANCE,",
                         ":POIDSNET, :POIDSBRUT, :IDCIVC)"};
    rule.update_params = {text("CODE_TYPEUV", "UNVCODE_TYPEUV"),
                          text("DESIGNATION", "UNVDESIGNATION"),
                          floating("CONTENANCE", "UNVCONTENANCE"),
                          floating("POIDSBRUT", "UNVPOIDSBRUT"),
                          floating("POIDSNET", "UNVPOIDSNET"),
                          text("CODE", "UNVCODE"),
                          text("IDCIVC", "UNVIDCIVC")};
    rule.insert_params = rule.update_params;
    return rule;
}

// Only MINLIBELLE and MINTYPE change on update; MINCODE is both the key and the insert's first
// value.
TableRule modelinv_rule() {
    TableRule rule = keyed_on("WHERE MINCODE = :Code", "MINCODE");
    rule.update_lines = {"UPDATE MODELINVND2 SET MINLIBELLE = :MINLIBELLE,", "MINTYPE = :MINTYPE",
                         "WHERE MINCODE = :CODE"};
    rule.insert_lines = {"INSERT INTO MODELINVND2 (MINCODE, MINLIBELLE, MINTYPE)",
                         "VALUES (:CODE, :MINLIBELLE, :MINTYPE)"};
    rule.update_params = {text("MINLIBELLE", "MINLIBELLE"), text("MINTYPE", "MINTYPE"),
                          text("CODE", "MINCODE")};
    rule.insert_params = rule.update_params;
    return rule;
}

// The update's lines each end or begin with a space, so they still read as one statement when
// joined without separators.
TableRule ebacchus_rule() {
    TableRule rule = keyed_on("WHERE EBACODE = :Code", "EBACODE");
    rule.update_lines = {"UPDATE EBACCHUS SET ", "EBADESIGNATION = :DESIGNATION, ",
                         "EBACATEGORY = :CATEGORY, ", "EBAORIGINCOUNTRY = :ORIGINCOUNTRY ",
                         " WHERE EBACODE = :CODE"};
    rule.insert_lines = {"INSERT INTO EBACCHUS (EBACODE, EBADESIGNATION, EBACATEGORY, "
                         "EBAORIGINCOUNTRY)",
                         "VALUES (:CODE, :DESIGNATION, :CATEGORY, :ORIGINCOUNTRY)"};
    rule.update_params = {text("DESIGNATION", "EBADESIGNATION"), text("CATEGORY", "EBACATEGORY"),
                          text("ORIGINCOUNTRY", "EBAORIGINCOUNTRY"), text("CODE", "EBACODE")};
    rule.insert_params = rule.update_params;
    return rule;
}

// Periods are keyed on a date and a number: the key travels typed, so the company base
// compares dates and numbers, not their texts.
TableRule taxeperiod_rule() {
    // The key has three parts, all given in the ORDER BY, so reference rows are read grouped by
    // code and then in date and minimum order.
    TableRule rule;
    rule.selection_line = " ORDER BY TAPCODE, TAPBEGINDATE, TAPVESMIN ";
    rule.key_lines = {"WHERE TAPCODE = :Code", "AND TAPBEGINDATE = :BeginDate",
                      "AND TAPVESMIN = :VESMin"};
    rule.key_params = {text("Code", "TAPCODE"), datetime("BeginDate", "TAPBEGINDATE"),
                       floating("VESMin", "TAPVESMIN")};
    // Unlike the single-key rules, existence is tested by the Row form of ExistenceTest.
    rule.existence = ExistenceTest::Row;
    rule.update_lines = {
        "UPDATE {table} SET TAPENDDATE = :TAPENDDATE, TAPTAUX = :TAPTAUX, TAPLASTMODIFDATE = "
        ":TAPLASTMODIFDATE, TAPCREATEDBYUSER =:TAPCREATEDBYUSER, TAPCREATOR = :TAPCREATOR, "
        "TAPVESMAX = :TAPVESMAX ",
        "WHERE TAPCODE = :Code and TAPBEGINDATE = :BeginDate and TAPVESMIN = :VESMin"};
    rule.update_params = {datetime("TAPENDDATE", "TAPENDDATE"),
                          floating("TAPTAUX", "TAPTAUX"),
                          datetime("TAPLASTMODIFDATE", "TAPLASTMODIFDATE"),
                          integer("TAPCREATEDBYUSER", "TAPCREATEDBYUSER"),
                          text("TAPCREATOR", "TAPCREATOR"),
                          floating("TAPVESMAX", "TAPVESMAX"),
                          text("Code", "TAPCODE"),
                          datetime("BeginDate", "TAPBEGINDATE"),
                          floating("VESMin", "TAPVESMIN")};
    rule.insert_lines = {"INSERT INTO TAXEPERIOD (TAPCODE, TAPBEGINDATE, TAPENDDATE, TAPTAUX, "
                         "TAPCREATEDBYUSER, TAPCREATOR, TAPENTRYDATE, TAPLASTMODIFDATE, "
                         "TAPVESMIN, TAPVESMAX)",
                         "VALUES (:TAPCODE, :TAPBEGINDATE, :TAPENDDATE, :TAPTAUX, "
                         ":TAPCREATEDBYUSER, :TAPCREATOR, :TAPENTRYDATE, :TAPLASTMODIFDATE, "
                         ":TAPVESMIN, :TAPVESMAX)"};
    // The insert's parameter names repeat the column names (TAPCODE, TAPBEGINDATE, TAPVESMIN). The
    // update names the same key values Code, BeginDate and VESMin to match the key lines.
    // TAPENTRYDATE is written only on insert.
    rule.insert_params = {text("TAPCODE", "TAPCODE"),
                          datetime("TAPBEGINDATE", "TAPBEGINDATE"),
                          datetime("TAPENDDATE", "TAPENDDATE"),
                          floating("TAPVESMIN", "TAPVESMIN"),
                          floating("TAPVESMAX", "TAPVESMAX"),
                          floating("TAPTAUX", "TAPTAUX"),
                          integer("TAPCREATEDBYUSER", "TAPCREATEDBYUSER"),
                          text("TAPCREATOR", "TAPCREATOR"),
                          datetime("TAPENTRYDATE", "TAPENTRYDATE"),
                          datetime("TAPLASTMODIFDATE", "TAPLASTMODIFDATE")};
    return rule;
}

// Three text key columns: department, commune number and postal code. A commune is found again
// only when all three match, so one commune number can appear under several postal codes.
TableRule commune_rule() {
    TableRule rule;
    rule.key_lines = {"WHERE COMDEPARTEMENT = :Code",
                      "AND COMNUMCOMMUNE = :CodeCom AND COMCODEPOSTAL = :CodeCP"};
    rule.key_params = {text("Code", "COMDEPARTEMENT"), text("CodeCom", "COMNUMCOMMUNE"),
                       text("CodeCP", "COMCODEPOSTAL")};
    rule.existence = ExistenceTest::Row;
    rule.update_lines = {"UPDATE {table} SET COMNOM =:COMNOM, COMARTICLE = :COMARTICLE, "
                         "COMARROND =:COMARROND, COMCANTON = :COMCANTON ",
                         "WHERE COMDEPARTEMENT = :Code and COMNUMCOMMUNE = :CodeCom and "
                         "COMCODEPOSTAL = :CodeCP "};
    rule.update_params = {text("COMNOM", "COMNOM"),       text("COMARTICLE", "COMARTICLE"),
                          text("COMARROND", "COMARROND"), text("COMCANTON", "COMCANTON"),
                          text("Code", "COMDEPARTEMENT"), text("CodeCom", "COMNUMCOMMUNE"),
                          text("CodeCP", "COMCODEPOSTAL")};
    rule.insert_lines = {"INSERT INTO COMMUNE (COMDEPARTEMENT, COMNUMCOMMUNE, COMCODEPOSTAL, "
                         "COMNOM, COMARTICLE, COMARROND, COMCANTON)",
                         "VALUES (:COMDEPARTEMENT, :COMNUMCOMMUNE, :COMCODEPOSTAL, :COMNOM, "
                         ":COMARTICLE, :COMARROND, :COMCANTON)"};
    rule.insert_params = {text("COMDEPARTEMENT", "COMDEPARTEMENT"),
                          text("COMNUMCOMMUNE", "COMNUMCOMMUNE"),
                          text("COMCODEPOSTAL", "COMCODEPOSTAL"),
                          text("COMNOM", "COMNOM"),
                          text("COMARTICLE", "COMARTICLE"),
                          text("COMARROND", "COMARROND"),
                          text("COMCANTON", "COMCANTON")};
    return rule;
}

// Built once, on the first call, as a function-local static. Every lookup then reuses the same
// templates; C++ runs that first construction only once even if calls overlap.
const std::vector<RuleTemplate>& rule_table() {
    // Order matters only for a name listed twice: find_table_rule takes the first entry, and
    // recognised_table_names would list the name twice. Names are matched exactly as written here,
    // case included.
    static const std::vector<RuleTemplate> rules = {
        {{"CategorieTiers", "Comite", "Couleur", "ModeCalcul", "Nomenclature", "Region",
          "SousFamille", "TypeFiscal", "TypeMouvement", "TypeTitre", "TypeTransport", "TypeUV",
          "PAYMENTCATEGORYPURPOSE", "PAYMENTPURPOSE", "BUREAUDOUANEEXP"},
         parameter_rule()},
        {{"Country"},
         parameter_rule(", PARCEE = :ParCee, PARCODEPARAM2=:PARCODEPARAM2, "
                        "PARCREATEBYUSER=:PARCREATEBYUSER, PARNUMCIVC=:PARNUMCIVC, "
                        "PARNUMISO=:PARNUMISO ",
                        " (PARCODEPARAM, PARDESIGNATION, PARCEE, PARCODEPARAM2, "
                        "PARCREATEBYUSER, PARNUMCIVC, PARNUMISO)",
                        "VALUES (:Code, :Designation, :Parcee, :PARCODEPARAM2, "
                        ":PARCREATEBYUSER, :PARNUMCIVC, :PARNUMISO )",
                        {integer("Parcee", "PARCEE"), text("PARCODEPARAM2", "PARCODEPARAM2"),
                         integer("PARCREATEBYUSER", "PARCREATEBYUSER"),
                         integer("PARNUMCIVC", "PARNUMCIVC"), integer("PARNUMISO", "PARNUMISO")})},
        {{"Incoterm"},
         parameter_rule(", PARCOEFINCOTERM = :PARCOEFINCOTERM",
                        " (PARCODEPARAM, PARDESIGNATION, PARCOEFINCOTERM)",
                        "VALUES (:Code, :Designation, :PARCOEFINCOTERM)",
                        {as_text(DataType::Float, "PARCOEFINCOTERM", "PARCOEFINCOTERM")})},
        {{"TypeProduit"},
         parameter_rule(", PARTIMBRE = :Timbre, PARCODEPRODUITACCISE = :CodeProduitAccise, "
                        "PARCODEPRODUITVINICOLE = :CodeProduitVinicole ",
                        " (PARCODEPARAM, PARDESIGNATION, PARTIMBRE, PARCODEPRODUITACCISE, "
                        "PARCODEPRODUITVINICOLE)",
                        "VALUES (:Code, :Designation, :Timbre, :CodeProduitAccise, "
                        ":CodeProduitVinicole)",
                        {text("Timbre", "PARTIMBRE"),
                         text("CodeProduitAccise", "PARCODEPRODUITACCISE"),
                         text("CodeProduitVinicole", "PARCODEPRODUITVINICOLE")})},
        {{"LIBELLESFISCAUX"},
         parameter_rule(", PARMANDATORYTAV = :MandatoryTAV, PARMANDATORYTAVDEMATVIN = "
                        ":MandatoryTAVDEMATVIN, PARTAVMIN = :TAVMin, PARTAVMAX = :TAVMax ",
                        " (PARCODEPARAM, PARDESIGNATION, PARMANDATORYTAV, "
                        "PARMANDATORYTAVDEMATVIN, PARTAVMIN, PARTAVMAX )",
                        "VALUES (:Code, :Designation, :MandatoryTAV, :MandatoryTAVDEMATVIN, "
                        ":TAVMin, :TAVMax )",
                        {integer("MandatoryTAV", "PARMANDATORYTAV"),
                         integer("MandatoryTAVDEMATVIN", "PARMANDATORYTAVDEMATVIN"),
                         floating("TAVMin", "PARTAVMIN"), floating("TAVMax", "PARTAVMAX")})},
        {{"GAMMATAB_M03", "GAMMATAB_M04", "GAMMATAB_M05", "GAMMATAB_M06", "GAMMATAB_M07",
          "GAMMATAB_M08", "GAMMATAB_M11", "GAMMATAB_M13", "GAMMATAB_ML09"},
         range_rule()},
        {{"TABLETMPLIST"}, tablelist_rule()},
        {{"Famille"}, famille_rule()},
        {{"Interprof"}, interprof_rule()},
        {{"Produit"}, produit_rule()},
        {{"Taxe"}, taxe_rule()},
        {{"Timbre"}, timbre_rule()},
        {{"TimbreType"}, timbretype_rule()},
        {{"UniteVente"}, unitevente_rule()},
        {{"MODELINVND2"}, modelinv_rule()},
        {{"EBACCHUS"}, ebacchus_rule()},
        {{"TAXEPERIOD"}, taxeperiod_rule()},
        {{"COMMUNE"}, commune_rule()},
    };
    return rules;
}

// Each line is changed at most once, at the first "{table}" it holds, and a line without the
// marker is kept as is. With "Couleur", "UPDATE {table} SET PARDESIGNATION = :Designation" becomes
// "UPDATE Couleur SET PARDESIGNATION = :Designation".
void put_table_name(std::vector<std::string>& lines, std::string_view table_name) {
    for (auto& line : lines)
        if (auto at = line.find(TableName); at != std::string::npos)
            line.replace(at, TableName.size(), table_name);
}

} // namespace

// A linear search through every entry and name. It returns a copy whose table is set and whose
// statements name it. Key lines and the selection line are not substituted, so a rule may put the
// marker only in its update and insert lines.
std::optional<TableRule> find_table_rule(std::string_view table_name) {
    for (const auto& entry : rule_table()) {
        for (const auto& name : entry.names) {
            // The comparison is exact, so "FAMILLE" or "famille" would not find the "Famille"
            // rule, and the lookup falls through to std::nullopt.
            if (name != table_name)
                continue;
            // Copying keeps the shared static template free of any one table's name, so the next
            // lookup for another name of the same group still sees the marker.
            TableRule rule = entry.rule;
            rule.table = name;
            put_table_name(rule.update_lines, name);
            put_table_name(rule.insert_lines, name);
            return rule;
        }
    }
    // Reached for any name no entry lists, the empty name included; the caller must handle the
    // missing rule.
    return std::nullopt;
}

// Gives every name in rule_table order and, within an entry, in its list order. Each call builds a
// new vector, so the caller owns the result.
std::vector<std::string> recognised_table_names() {
    std::vector<std::string> names;
    for (const auto& entry : rule_table())
        names.insert(names.end(), entry.names.begin(), entry.names.end());
    return names;
}

} // namespace synchro
