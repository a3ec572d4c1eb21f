       ADD-TOTALS.
           DISPLAY "TOTALS " WS-DEPTH
           STOP RUN.
       STALE-TOTALS.
           DISPLAY "STALE".
