000100 IDENTIFICATION DIVISION.                                         NUMBERED
000200 PROGRAM-ID. NUMBERED.                                            NUMBERED
000300 PROCEDURE DIVISION.                                              NUMBERED
000400 MAIN-PARA.                                                       NUMBERED
000500*    The sequence and identification areas are dimmed.            NUMBERED
000600     PERFORM DONE-PARA.                                           NUMBERED
000700     STOP RUN.                                                    NUMBERED
000800 DONE-PARA.                                                       NUMBERED
000900     EXIT.                                                        NUMBERED
