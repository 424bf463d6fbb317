# Empty compiler generated dependencies file for synchro_app.
# This may be replaced when dependencies are built.
