      * Walks the order tree, then adds the totals.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. ORDERS.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       01  WS-DEPTH            PIC 9(3) VALUE 0.
       PROCEDURE DIVISION.
       MAIN-LOGIC.
      * PERFORM OLD-TOTALS is gone: ADD-TOTALS took its place.
           PERFORM WALK-TREE.
           PERFORM ADD-TOTALS.
           STOP RUN.
       WALK-TREE.
           ADD 1 TO WS-DEPTH.
           IF WS-DEPTH < 5
               PERFORM WALK-CHILD.
       WALK-CHILD.
           IF WS-DEPTH < 5
               PERFORM WALK-TREE.
           GO TO WALK-END.
       WALK-END.
           EXIT.
           COPY TOTALS.
