file(REMOVE_RECURSE
  "libsynchro_app.a"
)
