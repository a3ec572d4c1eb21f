      * The bundled example of vetaid-cobol: a small program that draws
      * one finding of every rule. Its PERFORM ranges overlap, perform
      * one another recursively, change a GO TO through ALTER, stop the
      * run from inside a range, loop without returning, share an end
      * while nested, and name a THRU end that stands before its start.
       IDENTIFICATION DIVISION.
       PROGRAM-ID. PAYROLL-DEMO.
       DATA DIVISION.
       WORKING-STORAGE SECTION.
       01  WS-COUNT            PIC 9(3) VALUE 0.
       01  WS-DEPTH            PIC 9(3) VALUE 0.
       01  WS-STATUS           PIC X    VALUE "N".
       PROCEDURE DIVISION.
       MAIN-LOGIC.
           PERFORM INIT-TOTALS THRU INIT-EXIT.
           PERFORM INIT-TOTALS.
           PERFORM READ-EMPLOYEE THRU CHECK-EMPLOYEE
               UNTIL WS-COUNT > 9.
           PERFORM CHECK-EMPLOYEE.
           PERFORM WALK-TREE.
           ALTER DISPATCH TO PROCEED TO LATE-PATH.
           PERFORM DISPATCH THRU DISPATCH-EXIT.
           PERFORM EDIT-ALL THRU EDIT-EXIT.
           IF WS-STATUS = "S"
               PERFORM SPIN THRU SPIN-END.
           IF WS-STATUS = "W"
               PERFORM WRAP-START
               PERFORM WRAP-UP THRU WRAP-START.
           PERFORM SHOW-TOTALS.
       SHOW-TOTALS.
           DISPLAY WS-COUNT.
       FINISH.
           STOP RUN.
       INIT-TOTALS.
           MOVE 0 TO WS-COUNT.
       INIT-EXIT.
           EXIT.
       READ-EMPLOYEE.
           ADD 1 TO WS-COUNT.
           IF WS-COUNT > 100
               GO TO FATAL-ERROR.
       CHECK-EMPLOYEE.
           IF WS-STATUS = "E"
               PERFORM REPORT-ERROR.
       WALK-TREE.
           ADD 1 TO WS-DEPTH.
           IF WS-DEPTH < 5
               PERFORM WALK-CHILD.
       WALK-CHILD.
           IF WS-DEPTH < 5
               PERFORM WALK-TREE.
       DISPATCH.
           GO TO EARLY-PATH.
       EARLY-PATH.
           DISPLAY "EARLY".
           GO TO DISPATCH-EXIT.
       LATE-PATH.
           DISPLAY "LATE".
       DISPATCH-EXIT.
           EXIT.
       EDIT-ALL.
           PERFORM EDIT-ONE THRU EDIT-EXIT.
       EDIT-ONE.
           ADD 1 TO WS-COUNT.
       EDIT-EXIT.
           EXIT.
       SPIN.
           ADD 1 TO WS-DEPTH.
       SPIN-END.
           GO TO SPIN.
       REPORT-ERROR.
           DISPLAY "BAD EMPLOYEE".
       FATAL-ERROR.
           DISPLAY "TOO MANY EMPLOYEES".
           STOP RUN.
       UNUSED-PARAGRAPH.
           DISPLAY "NEVER".
       WRAP-START.
           DISPLAY "WRAP".
       WRAP-UP.
           DISPLAY "DONE".
