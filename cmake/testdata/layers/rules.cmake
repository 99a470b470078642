# A small tree for the layer check: core, then host, places, run, shell; one
# toolkit on each side and one test that reads a database as an outsider.
set(ORVY_MODULES core host places run shell)
set(ORVY_REACH_core "")
set(ORVY_REACH_host core)
set(ORVY_REACH_places core host)
set(ORVY_REACH_run core host places)
set(ORVY_REACH_shell core host places run)
set(ORVY_SQL_TOOLKITS "^src/library/library_db\\.(h|cpp)$" "^worker/store/")
set(ORVY_SQL_OUTSIDERS worker/verbs/reads_back_test.cpp)
