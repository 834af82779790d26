# Reports the GoogleTest built from source in the Windows build (see ../googletest.cmake).
set(GTest_FOUND FALSE)
if(TARGET GTest::gtest AND TARGET GTest::gtest_main)
    set(GTest_FOUND TRUE)
endif()
