#pragma once

#include "data/dm_synchro.h"
#include "data/request_helpers.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace synchro {

// Column types as the catalogue queries name them; each enumerator's name is the text the
// queries return.
enum class TDataType : std::uint8_t {
    dt_BLOB,
    dt_CHAR,
    dt_CSTRING,
    dt_D_FLOAT,
    dt_INT64,
    dt_INTEGER,
    dt_DOUBLE,
    dt_QUAD,
    dt_SMALLINT,
    dt_DATE,
    dt_TIME,
    dt_TIMESTAMP,
    dt_VARCHAR,
    dt_UNKNOWN,
    dt_NUMERIC,
};

// What a type text naming no enumerator gives ("dt_FLOAT" from a Firebird FLOAT column, ""
// when the column is missing): a value outside the enumeration, one past its last ordinal.
inline constexpr TDataType UnnamedDataType = static_cast<TDataType>(15);

// The enumerator whose name is `name`, or UnnamedDataType.
TDataType DataTypeFromName(std::string_view name);

// One column's definition as the catalogue gives it.
struct TTypeField {
    std::string FieldName;
    TDataType DataType = UnnamedDataType;
    std::int32_t DataLength = 0;
    bool Default = false;
    std::string DefaultValue;
    bool NotNull = false;
    std::string FBCharSet;
    std::string FBCollate;
    std::int32_t Scale = 0;
};

// The catalogue query of one column for the company's kind (InterBase reads the Firebird
// catalogue, any other kind the SQL Server one). Quotes in the names are doubled so that a
// name can only ever be compared, never end the literal it is placed in.
std::string FieldDefinitionQuery(DatabaseKind pTypeBase, const std::string& pTableName,
                                 const std::string& pFieldName);

// Fills pTypeField from the first catalogue row of the column, or with the empty record when
// there is none. When the catalogue cannot be read, the query error goes to the run log and
// then reading the closed query raises db::Error, which propagates.
void GiveFieldDefinition(TDMSynchro& dm, RequestHelpers& requests, const std::string& pTableName,
                         const std::string& pFieldName, TTypeField& pTypeField);

} // namespace synchro
