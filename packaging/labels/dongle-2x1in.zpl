^XA
^FX A dongle's label, 2 x 1 inch at 203 dpi (406 x 203 dots), its text in UTF-8.
^FX The QR code holds the row and settings as a drawn label has them:
^FX TOLVANE1;row=R;local-ip=A;target-ip=B;store-code=N;flow=F.
^CI28
^PW406
^LL203
^LH0,0
^FO12,10^A0N,44,34^FDRow {row}^FS
^FO12,60^A0N,36,20^FD{local-ip}^FS
^FO12,104^A0N,22,14^FDto {target-ip}^FS
^FO12,130^A0N,22,14^FDstore {store-code}^FS
^FO12,154^A0N,22,14^FDflow {flow}^FS
^FO292,6^BQN,2,3^FDMA,TOLVANE1;row={row};local-ip={local-ip};target-ip={target-ip};store-code={store-code};flow={flow}^FS
^FO12,182^A0N,16,10^FB382,1^FD{plan} {bench} {time}^FS
^XZ
