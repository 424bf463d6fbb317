/*
 * Builds the catalogue query that describes one column, for Firebird or for SQL Server, and reads
 * its first row into a TTypeField. FieldDefinitionQuery appends the quote-doubled table and column
 * names to one of two fixed query prefixes. GiveFieldDefinition opens that query through
 * RequestHelpers and reads dm.QuSelectRequest, trimming catalogue padding and mapping the type
 * text through DataTypeFromName.
 */
#include "schema/field_definition.h"

#include <array>

namespace synchro {

namespace {

// Both queries return the same eight named columns; their texts are kept as the product's
// own, blanks included.
constexpr std::string_view FirebirdCatalogueQuery =
    "SELECT r.RDB$FIELD_NAME AS field_name,         r.Rdb$default_source  "
    "AS default_value,         r.RDB$NULL_FLAG AS not_null,         "
    "f.RDB$FIELD_LENGTH AS field_length,         CASE f.RDB$FIELD_TYPE           "
    "WHEN 261 THEN 'dt_BLOB'           WHEN 14 THEN 'dt_CHAR'           "
    "WHEN 40 THEN 'dt_CSTRING'           WHEN 11 THEN 'dt_D_FLOAT'           "
    "WHEN 27 THEN 'dt_NUMERIC'           WHEN 10 THEN 'dt_FLOAT'           "
    "WHEN 16 THEN 'dt_INT64'           WHEN 8 THEN 'dt_INTEGER'           "
    "WHEN 9 THEN 'dt_QUAD'           WHEN 7 THEN 'dt_SMALLINT'           "
    "WHEN 12 THEN 'dt_DATE'           WHEN 13 THEN 'dt_TIME'           "
    "WHEN 35 THEN 'dt_TIMESTAMP'           WHEN 37 THEN 'dt_VARCHAR'           "
    "ELSE 'dt_UNKNOWN'         END AS field_type,         "
    "coll.RDB$COLLATION_NAME AS field_collation,         "
    "cset.RDB$CHARACTER_SET_NAME AS field_charset,         "
    "ABS(f.RDB$FIELD_SCALE) AS field_scale    FROM RDB$RELATION_FIELDS r    "
    "LEFT JOIN RDB$FIELDS f ON r.RDB$FIELD_SOURCE = f.RDB$FIELD_NAME    "
    "LEFT JOIN RDB$COLLATIONS coll ON (coll.RDB$COLLATION_ID = r.RDB$COLLATION_ID "
    "AND coll.RDB$CHARACTER_SET_ID = f.RDB$CHARACTER_SET_ID)    "
    "LEFT JOIN RDB$CHARACTER_SETS cset ON f.RDB$CHARACTER_SET_ID = cset.RDB$CHARACTER_SET_ID   "
    "WHERE r.RDB$RELATION_NAME='";

// Like the Firebird prefix, this text ends inside an open quoted literal, so the table name goes
// straight after it and the caller closes the quote.
constexpr std::string_view SqlServerCatalogueQuery =
    "select  REPLACE(REPLACE(co.definition, '((', '' ), '))', '') as default_value,      "
    "c.name as field_name, c.max_length as field_length,      "
    "(CASE WHEN c.is_nullable=1 THEN 0 ELSE 1 END) as not_null, ty.name,      "
    "CASE ty.name           WHEN 'binary' THEN 'dt_BLOB'           "
    "WHEN 'char' THEN 'dt_CHAR'           WHEN 'float' THEN 'dt_D_FLOAT'           "
    "WHEN 'numeric' THEN 'dt_NUMERIC'           WHEN 'real' THEN 'dt_DOUBLE'           "
    "WHEN 'bigint' THEN 'dt_INT64'           WHEN 'int' THEN 'dt_INTEGER'           "
    "WHEN 'smallint' THEN 'dt_SMALLINT'           WHEN 'date' THEN 'dt_DATE'           "
    "WHEN 'time' THEN 'dt_TIME'           WHEN 'timestamp' THEN 'dt_TIMESTAMP'           "
    "WHEN 'varchar' THEN 'dt_VARCHAR'           ELSE 'dt_UNKNOWN'         END   "
    "as field_type, c.collation_name as field_collation, '' as field_charset,   "
    "c.scale as field_scale   from sys.tables as t   "
    "left join sys.columns as c on c.object_id = t.object_id   "
    "left JOIN sys.types AS ty ON c.user_type_id=ty.user_type_id   "
    "left join sys.default_constraints co on c.default_object_id = co.object_id   "
    "where t.name='";

// Listed in the enumerators' order, so an entry's index is its TDataType ordinal; the array and
// the enumeration must change together.
constexpr std::array<std::string_view, 15> DataTypeNames = {
    "dt_BLOB",    "dt_CHAR",      "dt_CSTRING", "dt_D_FLOAT",  "dt_INT64",
    "dt_INTEGER", "dt_DOUBLE",    "dt_QUAD",    "dt_SMALLINT", "dt_DATE",
    "dt_TIME",    "dt_TIMESTAMP", "dt_VARCHAR", "dt_UNKNOWN",  "dt_NUMERIC",
};

// Catalogue names are CHAR columns, padded with blanks to their declared length.
std::string without_padding(std::string text) {
    // When the text is empty or all blanks, npos + 1 wraps to 0 and erase clears it: "AB  "
    // becomes "AB" and "   " becomes "".
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// Doubles each single quote so the text can sit inside a quoted SQL literal: A'B becomes A''B.
std::string quoted_literal_content(const std::string& text) {
    std::string doubled;
    for (char c : text) {
        doubled += c;
        if (c == '\'')
            doubled += '\'';
    }
    return doubled;
}

} // namespace

// A linear search for an exact, case-sensitive match, so text that is padded or in another case
// gives UnnamedDataType.
TDataType DataTypeFromName(std::string_view name) {
    for (std::size_t i = 0; i < DataTypeNames.size(); ++i) {
        if (DataTypeNames[i] == name)
            return static_cast<TDataType>(i);
    }
    return UnnamedDataType;
}

std::string FieldDefinitionQuery(DatabaseKind pTypeBase, const std::string& pTableName,
                                 const std::string& pFieldName) {
    // Both names are escaped before the branch, so either dialect receives them quoted.
    const std::string table = quoted_literal_content(pTableName);
    const std::string field = quoted_literal_content(pFieldName);
    // The Firebird text filters on r.RDB$FIELD_NAME and orders by field position. Any other kind
    // takes the SQL Server text, which filters on c.name and has no ORDER BY.
    if (pTypeBase == DatabaseKind::InterBase)
        return std::string(FirebirdCatalogueQuery) + table + "' and r.RDB$FIELD_NAME ='" + field +
               "' " + "ORDER BY r.RDB$FIELD_POSITION ";
    return std::string(SqlServerCatalogueQuery) + table + "' and c.name ='" + field + "' ";
}

void GiveFieldDefinition(TDMSynchro& dm, RequestHelpers& requests, const std::string& pTableName,
                         const std::string& pFieldName, TTypeField& pTypeField) {
    // Never finished: a read-only transaction that cannot commit has nothing to lose, and the
    // error that brought us here, if any, is the one to report.
    ReadingGuard closeWhenDone(dm.QuSelectRequest);
    requests.OpenRequest(FieldDefinitionQuery(dm.gTypeBase, pTableName, pFieldName), "field_name",
                         false, true);

    const db::Query& query = dm.QuSelectRequest;
    // An open query without rows reads as nulls; a query that failed to open is closed and
    // reading it raises.
    auto field = [&](std::string_view name) {
        // active() is tested first, so a closed query still reaches query.field and raises instead
        // of passing for an empty result.
        return query.active() && query.eof() ? db::Value() : query.field(name);
    };
    pTypeField.FieldName = without_padding(field("field_name").as_string());
    // Padding is trimmed first, because DataTypeFromName only accepts an exact name.
    pTypeField.DataType = DataTypeFromName(without_padding(field("field_type").as_string()));
    pTypeField.DataLength = static_cast<std::int32_t>(field("field_length").as_integer());
    const db::Value defaultValue = field("default_value");
    // Presence comes from nullness, not from the text, so Default separates a column with no
    // default from one whose default reads as empty.
    pTypeField.Default = !defaultValue.is_null();
    // Unlike the other text fields, the default is not trimmed of padding.
    pTypeField.DefaultValue = defaultValue.as_string();
    // Only the value 1 marks NOT NULL; 0 or any other value leaves the column nullable. The SQL
    // Server CASE turns is_nullable=1 into 0.
    pTypeField.NotNull = field("not_null").as_integer() == 1;
    // The SQL Server query returns '' as field_charset, so FBCharSet stays empty for those bases.
    pTypeField.FBCharSet = without_padding(field("field_charset").as_string());
    pTypeField.FBCollate = without_padding(field("field_collation").as_string());
    // The Firebird query returns ABS of the stored scale, so Scale is never negative there; SQL
    // Server returns c.scale as it stands.
    pTypeField.Scale = static_cast<std::int32_t>(field("field_scale").as_integer());
}

} // namespace synchro
