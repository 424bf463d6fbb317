file(REMOVE_RECURSE
  "libsynchro_schema.a"
)
