       ADD-TOTALS.
           DISPLAY "TOTALS " WS-DEPTH.
