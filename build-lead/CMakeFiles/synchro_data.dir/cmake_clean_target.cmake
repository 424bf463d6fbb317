file(REMOVE_RECURSE
  "libsynchro_data.a"
)
