      * Source text that looks like markup, for the HTML page's test.
      * <img src=x onerror="alert(1)">
       IDENTIFICATION DIVISION.
       PROGRAM-ID. MARKUP-TEXT.
       PROCEDURE DIVISION.
       MAIN-PARA.
           IF 1 < 2 AND 2 > 1
               PERFORM SHOW-PARA.
           STOP RUN.
       SHOW-PARA.
           DISPLAY "<b>bold</b> & </script> 'it'".
       NEVER-PARA.
      * <img src=x onerror="alert(1)">
           DISPLAY "<i>never</i> &amp; &lt;".
