file(REMOVE_RECURSE
  "libsynchro_runlog.a"
)
