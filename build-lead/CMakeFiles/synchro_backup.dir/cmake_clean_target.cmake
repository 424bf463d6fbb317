file(REMOVE_RECURSE
  "libsynchro_backup.a"
)
