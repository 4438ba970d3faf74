%%
S : 'a' 'b' | A 'b' 'c' | B 'b' 'd' ;
A : 'a' ;
B : 'a' ;
