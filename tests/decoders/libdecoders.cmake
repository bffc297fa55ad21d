quillon_test(test_decoders_dll SOURCES ${CMAKE_CURRENT_LIST_DIR}/DllCallTest.cpp LIBS qn_cdll)
quillon_test(test_decoders_snd SOURCES ${CMAKE_CURRENT_LIST_DIR}/DecSNDTest.cpp LIBS qn_decoders_lib)
quillon_test(test_decoders_ogg SOURCES ${CMAKE_CURRENT_LIST_DIR}/DecOGGTest.cpp LIBS qn_decoders_lib)
quillon_test(test_decoders_ogg_layout SOURCES ${CMAKE_CURRENT_LIST_DIR}/DecOGGLayoutTest.cpp LIBS qn_decoders_lib)
