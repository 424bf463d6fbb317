/*
 * Checks the table rules that find_table_rule returns for each recognised reference table name
 * against the literal statement texts in Expected. A rule's key, update and insert lines are
 * joined with newlines before they are compared, so changing any line break or space in a rule
 * fails the first test. Other tests pin the recognised names to exactly the forty listed and
 * require lookups to match names exactly. They also check that every named marker parsed from each
 * statement matches the parameters the rule fills, and fix the key columns, types and existence
 * choices for the tables whose keys differ.
 */
#include "db/params.h"
#include "reference/table_rules.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

namespace synchro {
namespace {

// Rebuilds one statement text from its lines by putting a newline between consecutive lines, with
// none before the first or after the last. For example, {"UPDATE X SET A = :A", "WHERE K = :Code"}
// becomes "UPDATE X SET A = :A\nWHERE K = :Code", and an empty vector gives an empty string. The
// Expected texts are written in this joined form, so a rule's line breaks must fall exactly where
// each embedded \n does.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i)
        text += (i ? "\n" : "") + lines[i];
    return text;
}

// One row of expected texts for a recognised name: the name the rule is looked up by, its
// selection line, and the joined key, update and insert statements. An empty update, as for
// TimbreType, means the rule's update lines join to nothing.
struct ExpectedRule {
    std::string name;
    std::string selection;
    std::string key;
    std::string update;
    std::string insert;
};

// Written out in full for every name, as the product's statements read.
const std::vector<ExpectedRule> Expected = {
    {"CategorieTiers", "", "WHERE PARCODEPARAM = :Code",
     "UPDATE CategorieTiers SET PARDESIGNATION = :Designation\nWHERE PARCODEPARAM = :Code",
     "INSERT INTO CategorieTiers (PARCODEPARAM, PARDESIGNATION)\nVALUES (:Code, :Designation)"},
    {"Comite", "", "WHERE PARCODEPARAM = :Code",
     "UPDATE Comite SET PARDESIGNATION = :Designation\nWHERE PARCODEPARAM = :Code",
     "INSERT INTO Comite (PARCODEPARAM, PARDESIGNATION)\nVALUES (:Code, :Designation)"},
    {"Couleur", "", "WHERE PARCODEPARAM = :Code",
     "UPDATE Couleur SET PARDESIGNATION = :Designation\nWHERE PARCODEPARAM = :Code",
     "INSERT INTO Couleur (PARCODEPARAM, PARDESIGNATION)\nVALUES (:Code, :Designation)"},
    {"ModeCalcul", "", "WHERE PARCODEPARAM = :Code",
     "UPDATE ModeCalcul SET PARDESIGNATION = :Designation\nWHERE PARCODEPARAM = :Code",
     "INSERT INTO ModeCalcul (PARCODEPARAM, PARDESIGNATION)\nVALUES (:Code, :Designation)"},
    {"Nomenclature", "", "WHERE PARCODEPARAM = :Code",
     "UPDATE Nomenclature SET PARDESIGNATION = :Designation\nWHERE PARCODEPARAM = :Code",
     "INSERT INTO Nomenclature (PARCODEPARAM, PARDESIGNATION)\nVALUES (:Code, :Designation)"},
    {"Region", "", "WHERE PARCODEPARAM = :Code",
     "UPDATE Region SET PARDESIGNATION = :Designation\nWHERE PARCODEPARAM = :Code",
     "INSERT INTO Region (PARCODEPARAM, PARDESIGNATION)\nVALUES (:Code, :Designation)"},
    {"SousFamille", "", "WHERE PARCODEPARAM = :Code",
     "UPDATE SousFamille SET PARDESIGNATION = :Designation\nWHERE PARCODEPARAM = :Code",
     "INSERT INTO SousFamille (PARCODEPARAM, PARDESIGNATION)\nVALUES (:Code, :Designation)"},
    {"TypeFiscal", "", "WHERE PARCODEPARAM = :Code",
     "UPDATE TypeFiscal SET PARDESIGNATION = :Designation\nWHERE PARCODEPARAM = :Code",
     "INSERT INTO TypeFiscal (PARCODEPARAM, PARDESIGNATION)\nVALUES (:Code, :Designation)"},
    {"TypeMouvement", "", "WHERE PARCODEPARAM = :Code",
     "UPDATE TypeMouvement SET PARDESIGNATION = :Designation\nWHERE PARCODEPARAM = :Code",
     "INSERT INTO TypeMouvement (PARCODEPARAM, PARDESIGNATION)\nVALUES (:Code, :Designation)"},
    {"TypeTitre", "", "WHERE PARCODEPARAM = :Code",
     "UPDATE TypeTitre SET PARDESIGNATION = :Designation\nWHERE PARCODEPARAM = :Code",
     "INSERT INTO TypeTitre (PARCODEPARAM, PARDESIGNATION)\nVALUES (:Code, :Designation)"},
    {"TypeTransport", "", "WHERE PARCODEPARAM = :Code",
     "UPDATE TypeTransport SET PARDESIGNATION = :Designation\nWHERE PARCODEPARAM = :Code",
     "INSERT INTO TypeTransport (PARCODEPARAM, PARDESIGNATION)\nVALUES (:Code, :Designation)"},
    {"TypeUV", "", "WHERE PARCODEPARAM = :Code",
     "UPDATE TypeUV SET PARDESIGNATION = :Designation\nWHERE PARCODEPARAM = :Code",
     "INSERT INTO TypeUV (PARCODEPARAM, PARDESIGNATION)\nVALUES (:Code, :Designation)"},
    {"PAYMENTCATEGORYPURPOSE", "", "WHERE PARCODEPARAM = :Code",
     "UPDATE PAYMENTCATEGORYPURPOSE SET PARDESIGNATION = :Designation\nWHERE PARCODEPARAM = "
     ":Code",
     "INSERT INTO PAYMENTCATEGORYPURPOSE (PARCODEPARAM, PARDESIGNATION)\nVALUES (:Code, "
     ":Designation)"},
    {"PAYMENTPURPOSE", "", "WHERE PARCODEPARAM = :Code",
     "UPDATE PAYMENTPURPOSE SET PARDESIGNATION = :Designation\nWHERE PARCODEPARAM = :Code",
     "INSERT INTO PAYMENTPURPOSE (PARCODEPARAM, PARDESIGNATION)\nVALUES (:Code, :Designation)"},
    {"BUREAUDOUANEEXP", "", "WHERE PARCODEPARAM = :Code",
     "UPDATE BUREAUDOUANEEXP SET PARDESIGNATION = :Designation\nWHERE PARCODEPARAM = :Code",
     "INSERT INTO BUREAUDOUANEEXP (PARCODEPARAM, PARDESIGNATION)\nVALUES (:Code, :Designation)"},
    {"Country", "", "WHERE PARCODEPARAM = :Code",
     "UPDATE Country SET PARDESIGNATION = :Designation\n, PARCEE = :ParCee, "
     "PARCODEPARAM2=:PARCODEPARAM2, PARCREATEBYUSER=:PARCREATEBYUSER, PARNUMCIVC=:PARNUMCIVC, "
     "PARNUMISO=:PARNUMISO \nWHERE PARCODEPARAM = :Code",
     "INSERT INTO Country (PARCODEPARAM, PARDESIGNATION, PARCEE, PARCODEPARAM2, PARCREATEBYUSER, "
     "PARNUMCIVC, PARNUMISO)\nVALUES (:Code, :Designation, :Parcee, :PARCODEPARAM2, "
     ":PARCREATEBYUSER, :PARNUMCIVC, :PARNUMISO )"},
    {"Incoterm", "", "WHERE PARCODEPARAM = :Code",
     "UPDATE Incoterm SET PARDESIGNATION = :Designation\n, PARCOEFINCOTERM = "
     ":PARCOEFINCOTERM\nWHERE PARCODEPARAM = :Code",
     "INSERT INTO Incoterm (PARCODEPARAM, PARDESIGNATION, PARCOEFINCOTERM)\nVALUES (:Code, "
     ":Designation, :PARCOEFINCOTERM)"},
    {"TypeProduit", "", "WHERE PARCODEPARAM = :Code",
     "UPDATE TypeProduit SET PARDESIGNATION = :Designation\n, PARTIMBRE = :Timbre, "
     "PARCODEPRODUITACCISE = :CodeProduitAccise, PARCODEPRODUITVINICOLE = :CodeProduitVinicole "
     "\nWHERE PARCODEPARAM = :Code",
     "INSERT INTO TypeProduit (PARCODEPARAM, PARDESIGNATION, PARTIMBRE, PARCODEPRODUITACCISE, "
     "PARCODEPRODUITVINICOLE)\nVALUES (:Code, :Designation, :Timbre, :CodeProduitAccise, "
     ":CodeProduitVinicole)"},
    {"LIBELLESFISCAUX", "", "WHERE PARCODEPARAM = :Code",
     "UPDATE LIBELLESFISCAUX SET PARDESIGNATION = :Designation\n, PARMANDATORYTAV = "
     ":MandatoryTAV, PARMANDATORYTAVDEMATVIN = :MandatoryTAVDEMATVIN, PARTAVMIN = :TAVMin, "
     "PARTAVMAX = :TAVMax \nWHERE PARCODEPARAM = :Code",
     "INSERT INTO LIBELLESFISCAUX (PARCODEPARAM, PARDESIGNATION, PARMANDATORYTAV, "
     "PARMANDATORYTAVDEMATVIN, PARTAVMIN, PARTAVMAX )\nVALUES (:Code, :Designation, "
     ":MandatoryTAV, :MandatoryTAVDEMATVIN, :TAVMin, :TAVMax )"},
    {"GAMMATAB_M03", "", "WHERE PARCODEPARAM = :Code",
     "UPDATE GAMMATAB_M03 SET PARDESIGNATION = :Designation, PARDESIGNATIONCE = :DesignationCE, "
     "PARRANGE = :Range \nWHERE PARCODEPARAM = :Code",
     "INSERT INTO GAMMATAB_M03 (PARCODEPARAM, PARDESIGNATION, PARDESIGNATIONCE, "
     "PARRANGE)\nVALUES (:Code, :Designation, :DesignationCE, :Range)"},
    {"GAMMATAB_M04", "", "WHERE PARCODEPARAM = :Code",
     "UPDATE GAMMATAB_M04 SET PARDESIGNATION = :Designation, PARDESIGNATIONCE = :DesignationCE, "
     "PARRANGE = :Range \nWHERE PARCODEPARAM = :Code",
     "INSERT INTO GAMMATAB_M04 (PARCODEPARAM, PARDESIGNATION, PARDESIGNATIONCE, "
     "PARRANGE)\nVALUES (:Code, :Designation, :DesignationCE, :Range)"},
    {"GAMMATAB_M05", "", "WHERE PARCODEPARAM = :Code",
     "UPDATE GAMMATAB_M05 SET PARDESIGNATION = :Designation, PARDESIGNATIONCE = :DesignationCE, "
     "PARRANGE = :Range \nWHERE PARCODEPARAM = :Code",
     "INSERT INTO GAMMATAB_M05 (PARCODEPARAM, PARDESIGNATION, PARDESIGNATIONCE, "
     "PARRANGE)\nVALUES (:Code, :Designation, :DesignationCE, :Range)"},
    {"GAMMATAB_M06", "", "WHERE PARCODEPARAM = :Code",
     "UPDATE GAMMATAB_M06 SET PARDESIGNATION = :Designation, PARDESIGNATIONCE = :DesignationCE, "
     "PARRANGE = :Range \nWHERE PARCODEPARAM = :Code",
     "INSERT INTO GAMMATAB_M06 (PARCODEPARAM, PARDESIGNATION, PARDESIGNATIONCE, "
     "PARRANGE)\nVALUES (:Code, :Designation, :DesignationCE, :Range)"},
    {"GAMMATAB_M07", "", "WHERE PARCODEPARAM = :Code",
     "UPDATE GAMMATAB_M07 SET PARDESIGNATION = :Designation, PARDESIGNATIONCE = :DesignationCE, "
     "PARRANGE = :Range \nWHERE PARCODEPARAM = :Code",
     "INSERT INTO GAMMATAB_M07 (PARCODEPARAM, PARDESIGNATION, PARDESIGNATIONCE, "
     "PARRANGE)\nVALUES (:Code, :Designation, :DesignationCE, :Range)"},
    {"GAMMATAB_M08", "", "WHERE PARCODEPARAM = :Code",
     "UPDATE GAMMATAB_M08 SET PARDESIGNATION = :Designation, PARDESIGNATIONCE = :DesignationCE, "
     "PARRANGE = :Range \nWHERE PARCODEPARAM = :Code",
     "INSERT INTO GAMMATAB_M08 (PARCODEPARAM, PARDESIGNATION, PARDESIGNATIONCE, "
     "PARRANGE)\nVALUES (:Code, :Designation, :DesignationCE, :Range)"},
    {"GAMMATAB_M11", "", "WHERE PARCODEPARAM = :Code",
     "UPDATE GAMMATAB_M11 SET PARDESIGNATION = :Designation, PARDESIGNATIONCE = :DesignationCE, "
     "PARRANGE = :Range \nWHERE PARCODEPARAM = :Code",
     "INSERT INTO GAMMATAB_M11 (PARCODEPARAM, PARDESIGNATION, PARDESIGNATIONCE, "
     "PARRANGE)\nVALUES (:Code, :Designation, :DesignationCE, :Range)"},
    {"GAMMATAB_M13", "", "WHERE PARCODEPARAM = :Code",
     "UPDATE GAMMATAB_M13 SET PARDESIGNATION = :Designation, PARDESIGNATIONCE = :DesignationCE, "
     "PARRANGE = :Range \nWHERE PARCODEPARAM = :Code",
     "INSERT INTO GAMMATAB_M13 (PARCODEPARAM, PARDESIGNATION, PARDESIGNATIONCE, "
     "PARRANGE)\nVALUES (:Code, :Designation, :DesignationCE, :Range)"},
    {"GAMMATAB_ML09", "", "WHERE PARCODEPARAM = :Code",
     "UPDATE GAMMATAB_ML09 SET PARDESIGNATION = :Designation, PARDESIGNATIONCE = "
     ":DesignationCE, PARRANGE = :Range \nWHERE PARCODEPARAM = :Code",
     "INSERT INTO GAMMATAB_ML09 (PARCODEPARAM, PARDESIGNATION, PARDESIGNATIONCE, "
     "PARRANGE)\nVALUES (:Code, :Designation, :DesignationCE, :Range)"},
    {"TABLETMPLIST", "", "WHERE TTLTABLENAME = :Code",
     "UPDATE TABLETMPLIST SET TTLTABLENAME = :TABLENAME\nWHERE TTLTABLENAME = :CODE",
     "INSERT INTO TABLETMPLIST (TTLTABLENAME)\nVALUES (:TTLTABLENAME)"},
    {"Famille", "", "WHERE FAMCODE = :Code",
     "UPDATE FAMILLE SET FAMCODETAXE_ACCISES = :CODETAXE_ACCISES,\n"
     "FAMCODETAXE_VIGNETTE = :CODETAXE_VIGNETTE,\n"
     "FAMCODETAXE_FNDA = :CODETAXE_FNDA,\n"
     "FAMCODETAXE_CIV = :CODETAXE_CIV,\n"
     "FAMCODETAXE_ECO = :CODETAXE_ECO,\n"
     "FAMDESIGNATION = :DESIGNATION,\n"
     "FAMCODELIBFISC = :FAMCODELIBFISC,\n"
     "FAMCODETAXE_SUCRE = :FAMCODETAXE_SUCRE,\n"
     "FAMCODETAXE_EDULCORANT = :FAMCODETAXE_EDULCORANT,\n"
     "FAMCODETAXE_ENERGISANT = :FAMCODETAXE_ENERGISANT \n"
     "WHERE FAMCODE = :CODE",
     "INSERT INTO FAMILLE (FAMCODE, FAMCODETAXE_ACCISES, FAMCODETAXE_VIGNETTE, FAMCODETAXE_FNDA,\n"
     "FAMCODETAXE_CIV, FAMCODETAXE_ECO, FAMDESIGNATION, FAMUTILISEE, FAMCODELIBFISC,\n"
     "FAMCODETAXE_SUCRE, FAMCODETAXE_EDULCORANT, FAMCODETAXE_ENERGISANT )\n"
     "VALUES (:CODE, :CODETAXE_ACCISES, :CODETAXE_VIGNETTE, :CODETAXE_FNDA,\n"
     ":CODETAXE_CIV, :CODETAXE_ECO, :DESIGNATION, :FAMUTILISEE, :FAMCODELIBFISC,\n"
     ":FAMCODETAXE_SUCRE, :FAMCODETAXE_EDULCORANT, :FAMCODETAXE_ENERGISANT )"},
    {"Interprof", "", "WHERE INPCODE = :Code\nAND INPCODE_COMITE = :Code2",
     "UPDATE INTERPROF SET INPDESIGNATION = :Designation\n"
     "WHERE INPCODE = :Code AND INPCODE_COMITE = :Code_Comite",
     "INSERT INTO INTERPROF (INPCODE, INPCODE_COMITE, INPDESIGNATION)\n"
     "VALUES (:Code, :Code_Comite, :Designation)"},
    {"Produit", "Where PRTCODE_TYPEPRODUIT<>'HOR'", "WHERE PRTCODEPRODUIT = :Code",
     "UPDATE PRODUIT SET PRTCODE_COULEUR = :CODE_COULEUR,\n"
     "PRTCODE_TYPEPRODUIT = :CODE_TYPEPRODUIT,\n"
     "PRTCODE_SOUSFAMILLE = :CODE_SOUSFAMILLE,\n"
     "PRTCODE_REGION = :CODE_REGION,\n"
     "PRTCODE_NOMENCLATURE = :CODE_NOMENCLATURE,\n"
     "PRTCODE_COMITE = :CODE_COMITE,\n"
     "PRTCODE_INTERPROF = :CODE_INTERPROF,\n"
     "PRTCODE_FAMILLE = :CODE_FAMILLE,\n"
     "PRTDESIGNATION = :DESIGNATION,\n"
     "PRTCODE_NOMCEEGRANDVOLUME = :CODE_NOMCEEGRANDVOLUME,\n"
     "PRTNOMCEECOEFGRANDVOLUME = :NOMCEECOEFGRANDVOLUME,\n"
     "PRTCODE_NOMCEEVOLUMEINTERMED = :PRTCODE_NOMCEEVOLUMEINTERMED,\n"
     "PRTNOMCEECOEFVOLUMEINTERMED = :PRTNOMCEECOEFVOLUMEINTERMED,\n"
     "PRTCODE_CANA = :PRTCODE_CANA,\n"
     "PRTCREATEDBYUSER = :PRTCREATEDBYUSER,\n"
     "PRTEBACCHUS = :CODE_EBACCHUS, \n"
     "PRT_TYPEVITI = :PRT_TYPEVITI \n"
     "WHERE PRTCODEPRODUIT = :CODE",
     "INSERT INTO PRODUIT (PRTCODEPRODUIT, PRTCODE_COULEUR, PRTCODE_TYPEPRODUIT, "
     "PRTCODE_SOUSFAMILLE,\n"
     "PRTCODE_REGION, PRTCODE_NOMENCLATURE, PRTCODE_COMITE, PRTCODE_INTERPROF,\n"
     "PRTCODE_FAMILLE, PRTDESIGNATION, PRTCODE_NOMCEEGRANDVOLUME, PRTNOMCEECOEFGRANDVOLUME,\n"
     "PRTCREATEDBYUSER, PRTEBACCHUS, PRTCODE_NOMCEEVOLUMEINTERMED, PRTNOMCEECOEFVOLUMEINTERMED, "
     "PRTCODE_CANA, PRT_TYPEVITI )\n"
     "VALUES (:CODE, :CODE_COULEUR, :CODE_TYPEPRODUIT, :CODE_SOUSFAMILLE,\n"
     ":CODE_REGION, :CODE_NOMENCLATURE, :CODE_COMITE, :CODE_INTERPROF, :CODE_FAMILLE,\n"
     ":DESIGNATION, :CODE_NOMCEEGRANDVOLUME, :NOMCEECOEFGRANDVOLUME, :PRTCREATEDBYUSER, \n"
     ":CODE_EBACCHUS, :PRTCODE_NOMCEEVOLUMEINTERMED, :PRTNOMCEECOEFVOLUMEINTERMED, "
     ":PRTCODE_CANA, :PRT_TYPEVITI ) "},
    {"Taxe", "", "WHERE FATCODETAXE = :Code",
     "UPDATE TAXE SET FATCODE_MODECALCUL = :CODE_MODECALCUL,\n"
     "FATDESIGNATION = :DESIGNATION, FATTAUX = :TAUX, FATDATATYPE = :DATATYPE, \n"
     "FATCALCTOTALBASEON=:FATCALCTOTALBASEON, FATCALCTYPEQTY=:FATCALCTYPEQTY, \n"
     "FATCALCTYPE=:FATCALCTYPE, FATTAUXCONVERT=:FATTAUXCONVERT \n"
     "WHERE FATCODETAXE = :CODE",
     "INSERT INTO TAXE (FATCODE_MODECALCUL, FATDESIGNATION, FATTAUX, FATCODETAXE, FATECRCOMPTA, "
     "FATDATATYPE, FATDATAFAM, FATCALCTYPE, FATCALCTOTALBASEON, FATCALCTYPEQTY, FATTAUXCONVERT "
     ")\n"
     "VALUES (:CODE_MODECALCUL, :DESIGNATION, :TAUX, :CODE, :FATECRCOMPTA, :FATDATATYPE, "
     ":FATDATAFAM, :FATCALCTYPE, :FATCALCTOTALBASEON, :FATCALCTYPEQTY, :FATTAUXCONVERT)"},
    {"Timbre", "", "WHERE TIMCODE = :Code",
     "UPDATE TIMBRE SET TIMDESIGNATION = :DESIGNATION,\n"
     "TIMCENTILISATION = :CENTILISATION, TIMCENTILISATIONCIEL = :CentiCiel, "
     "TIMCENTILISATIONDECLARVIN = :CentiDeclarvin, TIMCATEGORIECIEL = :CatCiel, "
     "TIMCODEUNITEVENTE = :CodeUniteVente WHERE TIMCODE = :CODE",
     "INSERT INTO TIMBRE (TIMCODE, TIMDESIGNATION, TIMCENTILISATION, TIMUTILISE, "
     "TIMCODETAXE_ECO, TIMCODETAXE_ACCISES, TIMCODETAXE_CIV, TIMTAXECIV, TIMCODETAXE_FNDA, "
     "TIMCODETAXE_VIGNETTE,TIMCENTILISATIONCIEL,TIMCATEGORIECIEL,TIMCENTILISATIONDECLARVIN, \n"
     "TIMCODEUNITEVENTE)\n"
     "VALUES (:CODE, :DESIGNATION, :CENTILISATION, 0, :CODETAXE_ECO, :CODETAXE_ACCISES, "
     ":CODETAXE_CIV, :TAXECIV, :CODETAXE_FNDA, "
     ":CODETAXE_VIGNETTE,:CentiCiel,:CatCiel,:CentiDeclarvin,:CodeUniteVente)"},
    {"TimbreType", "", "WHERE TSTCODE_TIMBRE = :Code\nAND TSTCODE_TYPEPRODUIT = :Code2", "",
     "INSERT INTO TimbreType\nVALUES (:Code_Timbre, :Code_TypeProduit)"},
    {"UniteVente", "", "WHERE UNVCODE = :Code",
     "UPDATE UNITEVENTE\nSET UNVCODE_TYPEUV = :CODE_TYPEUV,\nUNVDESIGNATION = :DESIGNATION,\n"
     "UNVCONTENANCE = :CONTENANCE,\nUNVPOIDSNET = :POIDSNET,\nUNVPOIDSBRUT = :POIDSBRUT,\n"
     "UNVIDCIVC = :IDCIVC\nWHERE UNVCODE = :CODE",
     "INSERT INTO UNITEVENTE (UNVCODE, UNVCODE_TYPEUV, UNVDESIGNATION, UNVCONTENANCE, "
     "UNVPOIDSNET, UNVPOIDSBRUT, UNVIDCIVC)\nVALUES (:CODE, :CODE_TYPEUV, :DESIGNATION, "
     ":CONTENANCE,\n:POIDSNET, :POIDSBRUT, :IDCIVC)"},
    {"MODELINVND2", "", "WHERE MINCODE = :Code",
     "UPDATE MODELINVND2 SET MINLIBELLE = :MINLIBELLE,\nMINTYPE = :MINTYPE\nWHERE MINCODE = "
     ":CODE",
     "INSERT INTO MODELINVND2 (MINCODE, MINLIBELLE, MINTYPE)\nVALUES (:CODE, :MINLIBELLE, "
     ":MINTYPE)"},
    {"EBACCHUS", "", "WHERE EBACODE = :Code",
     "UPDATE EBACCHUS SET \nEBADESIGNATION = :DESIGNATION, \nEBACATEGORY = :CATEGORY, \n"
     "EBAORIGINCOUNTRY = :ORIGINCOUNTRY \n WHERE EBACODE = :CODE",
     "INSERT INTO EBACCHUS (EBACODE, EBADESIGNATION, EBACATEGORY, EBAORIGINCOUNTRY)\n"
     "VALUES (:CODE, :DESIGNATION, :CATEGORY, :ORIGINCOUNTRY)"},
    {"TAXEPERIOD", " ORDER BY TAPCODE, TAPBEGINDATE, TAPVESMIN ",
     "WHERE TAPCODE = :Code\nAND TAPBEGINDATE = :BeginDate\nAND TAPVESMIN = :VESMin",
     "UPDATE TAXEPERIOD SET TAPENDDATE = :TAPENDDATE, TAPTAUX = :TAPTAUX, TAPLASTMODIFDATE = "
     ":TAPLASTMODIFDATE, TAPCREATEDBYUSER =:TAPCREATEDBYUSER, TAPCREATOR = :TAPCREATOR, "
     "TAPVESMAX = :TAPVESMAX \n"
     "WHERE TAPCODE = :Code and TAPBEGINDATE = :BeginDate and TAPVESMIN = :VESMin",
     "INSERT INTO TAXEPERIOD (TAPCODE, TAPBEGINDATE, TAPENDDATE, TAPTAUX, TAPCREATEDBYUSER, "
     "TAPCREATOR, TAPENTRYDATE, TAPLASTMODIFDATE, TAPVESMIN, TAPVESMAX)\n"
     "VALUES (:TAPCODE, :TAPBEGINDATE, :TAPENDDATE, :TAPTAUX, :TAPCREATEDBYUSER, :TAPCREATOR, "
     ":TAPENTRYDATE, :TAPLASTMODIFDATE, :TAPVESMIN, :TAPVESMAX)"},
    {"COMMUNE", "",
     "WHERE COMDEPARTEMENT = :Code\nAND COMNUMCOMMUNE = :CodeCom AND COMCODEPOSTAL = :CodeCP",
     "UPDATE COMMUNE SET COMNOM =:COMNOM, COMARTICLE = :COMARTICLE, COMARROND =:COMARROND, "
     "COMCANTON = :COMCANTON \n"
     "WHERE COMDEPARTEMENT = :Code and COMNUMCOMMUNE = :CodeCom and COMCODEPOSTAL = :CodeCP ",
     "INSERT INTO COMMUNE (COMDEPARTEMENT, COMNUMCOMMUNE, COMCODEPOSTAL, COMNOM, COMARTICLE, "
     "COMARROND, COMCANTON)\n"
     "VALUES (:COMDEPARTEMENT, :COMNUMCOMMUNE, :COMCODEPOSTAL, :COMNOM, :COMARTICLE, "
     ":COMARROND, :COMCANTON)"},
};

// For each Expected row, looks the rule up by its name and compares the table name, the selection
// line and the three joined statements character for character. The selection line is compared as
// it stands, so the leading and trailing spaces around the TAXEPERIOD ordering clause and the
// mixed case of the Produit filter are part of what is checked.
TEST(TableRules, StatementTextsOfEveryRecognisedName) {
    for (const auto& expected : Expected) {
        // Tags every failure inside this iteration with the table name, since one loop covers all
        // forty rows.
        SCOPED_TRACE(expected.name);
        const auto rule = find_table_rule(expected.name);
        // ASSERT ends the test before the rule is dereferenced when a listed name is not found, so
        // the remaining rows go unchecked in that run.
        ASSERT_TRUE(rule.has_value());
        // The stored table name must equal the lookup name. For instance, the rule found by
        // "Produit" must report "Produit" even though its statements write PRODUIT.
        EXPECT_EQ(rule->table, expected.name);
        EXPECT_EQ(rule->selection_line, expected.selection);
        EXPECT_EQ(joined(rule->key_lines), expected.key);
        EXPECT_EQ(joined(rule->update_lines), expected.update);
        EXPECT_EQ(joined(rule->insert_lines), expected.insert);
    }
}

// Proves that the two lists hold the same names in both directions. A name that is recognised but
// missing from Expected, or listed but not recognised, fails here even when the other tests pass.
TEST(TableRules, TheRecognisedNamesAreExactlyTheListedOnes) {
    std::vector<std::string> listed;
    for (const auto& expected : Expected)
        listed.push_back(expected.name);
    auto recognised = recognised_table_names();
    // Sorting both sides makes the comparison independent of the order in which
    // recognised_table_names returns its names.
    std::sort(listed.begin(), listed.end());
    std::sort(recognised.begin(), recognised.end());
    EXPECT_EQ(recognised, listed);
    // Keeps the total fixed at forty, so adding or removing a row of Expected together with a
    // recognised name also requires changing this number.
    EXPECT_EQ(recognised.size(), 40u);
}

// Each string differs from a recognised name only in case, by a prefix or suffix, or by
// surrounding space or punctuation, and none may find a rule, so lookup does no case folding,
// trimming or prefix matching. "PRODUIT" is the spelling the Produit statements use, and
// "Taxeperiod" is TAXEPERIOD in mixed case. "GAMMATAB_" and "GAMMATAB_M99" share the prefix of the
// nine GAMMATAB rules without naming one of them.
TEST(TableRules, NamesAreComparedExactly) {
    for (const char* name : {"PRODUIT", "produit", "comite", "Taxeperiod", "GAMMATAB_M99",
                             "GAMMATAB_", "Comite ", " Comite", "Timbre;", ""}) {
        // Streaming the name into the failure message shows which candidate was wrongly accepted.
        EXPECT_FALSE(find_table_rule(name).has_value()) << name;
    }
}

// Returns the distinct names in upper case, so spellings that differ only in case, such as "Code"
// and "CODE", collapse to one entry. The statements mix marker case, for example :Code in the
// Famille key and :CODE in its update, and the rules' parameter names need not share the
// statements' case.
std::set<std::string> upper(const std::vector<std::string>& names) {
    std::set<std::string> result;
    // The name is taken by value so it can be upper-cased in place without touching the caller's
    // vector.
    for (auto name : names) {
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        result.insert(name);
    }
    return result;
}

// Gives the upper-cased set of named markers that db::parse_named_parameters finds in the joined
// statement text, so markers spread over several lines are all seen and a marker used twice counts
// once.
std::set<std::string> markers_of(const std::vector<std::string>& lines) {
    return upper(db::parse_named_parameters(joined(lines)).markers);
}

// Gives the upper-cased set of parameter names a rule fills for one statement, in the same form as
// markers_of so the two sets compare directly.
std::set<std::string> names_of(const std::vector<ParamRule>& params) {
    std::vector<std::string> names;
    for (const auto& param : params)
        names.push_back(param.name);
    return upper(names);
}

// A marker no rule fills would bind a null; a filled name no marker carries would fail.
TEST(TableRules, EveryParameterOfEveryStatementIsFilledAndNothingElse) {
    // Iterates the recognised names rather than Expected, so these checks cover every rule
    // find_table_rule knows, even one that has no row of texts.
    for (const auto& name : recognised_table_names()) {
        SCOPED_TRACE(name);
        const auto rule = find_table_rule(name);
        ASSERT_TRUE(rule.has_value());
        // Markers and parameters are compared statement by statement: the key text's markers
        // against key_params, the update's against update_params, and the insert's against
        // insert_params. For Interprof's key, the markers CODE and CODE2 must be exactly the
        // upper-cased names of its two key parameters.
        EXPECT_EQ(markers_of(rule->key_lines), names_of(rule->key_params));
        EXPECT_EQ(markers_of(rule->update_lines), names_of(rule->update_params));
        EXPECT_EQ(markers_of(rule->insert_lines), names_of(rule->insert_params));
        // Unlike the set comparisons, this check is case-sensitive. The first key parameter of
        // every rule must be named exactly "Code", matching the :Code marker that each key text
        // begins its WHERE clause with.
        EXPECT_EQ(rule->key_params.front().name, "Code");
        // Each parameter in the three lists must have exactly one source: either a non-empty
        // column and no constant, or an empty column and a constant. When the column is empty,
        // !has_value must be false, so a constant is required. When the column is set, a constant
        // must be absent.
        for (const auto* params : {&rule->key_params, &rule->update_params, &rule->insert_params})
            for (const auto& param : *params)
                EXPECT_NE(param.column.empty(), !param.constant.has_value()) << param.name;
    }
}

// One case for the key test: the table name, the expected existence test and existing-row choice,
// and the key columns in key-parameter order with the data type each should have.
struct KeyCase {
    std::string name;
    ExistenceTest existence;
    ExistingRow existing;
    // Each pair holds a column name and the type expected for both the declared and read_as fields
    // of the key parameter at the same position.
    std::vector<std::pair<std::string, db::DataType>> key_columns;
};

// Covers a plain single-column parameter table and the one GAMMATAB rule with a two-letter suffix.
// It also covers TABLETMPLIST and TimbreType, which expect ExistingRow::Leave, and TAXEPERIOD and
// COMMUNE, which use ExistenceTest::Row with three-column keys.
TEST(TableRules, KeysAndWhatBecomesOfAnExistingRow) {
    using db::DataType;
    // The TAXEPERIOD key mixes types: Text for TAPCODE, DateTime for TAPBEGINDATE and Float for
    // TAPVESMIN, in the same order as the three conditions of its key text.
    const std::vector<KeyCase> cases = {
        {"Comite",
         ExistenceTest::KeyField,
         ExistingRow::Update,
         {{"PARCODEPARAM", DataType::Text}}},
        {"GAMMATAB_ML09",
         ExistenceTest::KeyField,
         ExistingRow::Update,
         {{"PARCODEPARAM", DataType::Text}}},
        {"TABLETMPLIST",
         ExistenceTest::KeyField,
         ExistingRow::Leave,
         {{"TTLTABLENAME", DataType::Text}}},
        {"Interprof",
         ExistenceTest::KeyField,
         ExistingRow::Update,
         {{"INPCODE", DataType::Text}, {"INPCODE_COMITE", DataType::Text}}},
        {"TimbreType",
         ExistenceTest::KeyField,
         ExistingRow::Leave,
         {{"TSTCODE_TIMBRE", DataType::Text}, {"TSTCODE_TYPEPRODUIT", DataType::Text}}},
        {"TAXEPERIOD",
         ExistenceTest::Row,
         ExistingRow::Update,
         {{"TAPCODE", DataType::Text},
          {"TAPBEGINDATE", DataType::DateTime},
          {"TAPVESMIN", DataType::Float}}},
        {"COMMUNE",
         ExistenceTest::Row,
         ExistingRow::Update,
         {{"COMDEPARTEMENT", DataType::Text},
          {"COMNUMCOMMUNE", DataType::Text},
          {"COMCODEPOSTAL", DataType::Text}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto rule = find_table_rule(c.name);
        ASSERT_TRUE(rule.has_value());
        EXPECT_EQ(rule->existence, c.existence);
        EXPECT_EQ(rule->existing, c.existing);
        // ASSERT on the count keeps the indexed loop below from reading past the end of
        // key_params. A mismatch ends the test at this point.
        ASSERT_EQ(rule->key_params.size(), c.key_columns.size());
        // Key parameters are checked by position, so their order must match the listed columns.
        // For Interprof, for example, INPCODE comes before INPCODE_COMITE.
        for (std::size_t i = 0; i < c.key_columns.size(); ++i) {
            EXPECT_EQ(rule->key_params[i].column, c.key_columns[i].first);
            // The declared type and the read_as type must both equal the listed type, so a key
            // parameter whose read type differs from its declared type fails even when its column
            // name matches.
            EXPECT_EQ(rule->key_params[i].declared, c.key_columns[i].second);
            EXPECT_EQ(rule->key_params[i].read_as, c.key_columns[i].second);
        }
    }
}

} // namespace
} // namespace synchro
