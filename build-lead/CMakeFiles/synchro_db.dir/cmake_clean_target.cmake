file(REMOVE_RECURSE
  "libsynchro_db.a"
)
