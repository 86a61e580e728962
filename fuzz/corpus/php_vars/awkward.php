<?php
$a	=	'x' 	;
$b = "line
break";
$c = 'q';'r';
$d=" sp "  ;
$_e9 = "\\n";
$1bad = "n";
